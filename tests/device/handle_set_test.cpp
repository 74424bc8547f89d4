#include "device/handle_set.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

namespace {

// The set only compares addresses, so the handles of these tests are addresses inside one
// array, never dereferenced.
const metadb_handle* handle_at(const std::vector<char>& block, std::size_t offset)
{
    return reinterpret_cast<const metadb_handle*>(block.data() + offset);
}

TEST(handle_set, holds_what_was_inserted_and_nothing_else)
{
    std::vector<char> block(1 << 20);
    std::mt19937 random(5);
    for (const std::size_t expected : {0u, 1u, 7u, 100u, 5000u}) {
        handle_set set(expected);
        std::unordered_set<const metadb_handle*> reference;
        // Twice the expected count, so that the table grows past what it was sized for.
        for (std::size_t i = 0; i < 2 * expected + 3; ++i) {
            const metadb_handle* h = handle_at(block, 8 * (random() % (block.size() / 8)));
            EXPECT_EQ(set.insert(h), reference.insert(h).second);
        }
        EXPECT_EQ(set.size(), reference.size());
        for (std::size_t offset = 0; offset < block.size(); offset += 8)
            ASSERT_EQ(set.contains(handle_at(block, offset)), reference.count(handle_at(block, offset)) == 1)
                << "offset " << offset << ", sized for " << expected;
        EXPECT_LE(2 * set.size(), set.table_size()) << "the table must never be more than half full";
    }
}

// Handles that start their probe at the same slot, among them the last slot, so that probes
// collide and wrap around the end of the table; the set is filled to its limit without growing.
TEST(handle_set, colliding_handles_and_a_probe_past_the_end)
{
    std::vector<char> block(1 << 16);
    handle_set set(4);
    const std::size_t size = set.table_size();
    const std::size_t last = size - 1;
    std::vector<const metadb_handle*> at_last;
    std::vector<const metadb_handle*> elsewhere;
    for (std::size_t offset = 0; offset < block.size() && at_last.size() < size / 2; offset += 8) {
        const metadb_handle* h = handle_at(block, offset);
        if (set.home_of(h) == last)
            at_last.push_back(h);
        else if (elsewhere.size() < 4 && set.home_of(h) == 0)
            elsewhere.push_back(h);
    }
    ASSERT_EQ(at_last.size(), size / 2);
    for (const metadb_handle* h : at_last)
        EXPECT_TRUE(set.insert(h));
    EXPECT_EQ(set.table_size(), size) << "half full is the limit, not beyond it";
    for (const metadb_handle* h : at_last) {
        EXPECT_TRUE(set.contains(h));
        EXPECT_FALSE(set.insert(h));
    }
    // Homed at slot 0, where the wrapped probes of the others stand: found only once inserted.
    for (const metadb_handle* h : elsewhere)
        EXPECT_FALSE(set.contains(h));
    EXPECT_TRUE(set.insert(elsewhere.at(0)));
    EXPECT_GT(set.table_size(), size) << "one more than half full grows the table";
    for (const metadb_handle* h : at_last)
        EXPECT_TRUE(set.contains(h));
    EXPECT_TRUE(set.contains(elsewhere[0]));
    for (std::size_t i = 1; i < elsewhere.size(); ++i)
        EXPECT_FALSE(set.contains(elsewhere[i]));
}

} // namespace
