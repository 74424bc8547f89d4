/*
 * Checks the small info object that keeps the first value of the five key fields, using
 * hand-written cases and the full info object as the reference. The case table is replayed through
 * fill, which talks to the file_info interface alone, so the same adds can go into either object.
 * One test compares stored values and complete(), the next compares lookups by field name, and the
 * last fills both objects from random tracks and compares what get_tag_values makes of them.
 * Objects are reused from case to case, so a value left behind by an earlier fill can show up as a
 * wrong answer.
 */
#include "device/tag_key_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_fixture.h"
#include "host/file_info_impl.h"
#include "tag_lists.h"

namespace {

struct fill_case {
    const char* name;
    // What the host adds, in order: a name and a value, or a name alone (a field without values).
    std::vector<std::pair<std::string, std::vector<std::string>>> adds;
    // The five first values; an empty entry for a field with no value.
    std::vector<std::string> values;
    // What complete() must return: true in the two rows that give all five fields a value, false
    // as soon as one is absent or has no value.
    bool complete;
};

const fill_case fill_cases[] = {
    {"five fields",
        {{"TITLE", {"T"}}, {"ARTIST", {"A"}}, {"ALBUM", {"L"}}, {"TRACKNUMBER", {"1"}}, {"DISCNUMBER", {"2"}}},
        {"T", "A", "L", "1", "2"}, true},
    {"names fold ASCII case",
        {{"title", {"T"}}, {"Artist", {"A"}}, {"aLbUm", {"L"}}, {"tracknumber", {"1"}}, {"DiscNumber", {"2"}}},
        {"T", "A", "L", "1", "2"}, true},
    {"the first value stays", {{"TITLE", {"first", "second"}}, {"title", {"third"}}}, {"first", "", "", "", ""}, false},
    {"other fields are dropped", {{"GENRE", {"x"}}, {"TITLEX", {"x"}}, {"TITL", {"x"}}, {"DATE", {"x"}}, {"", {"x"}}},
        {"", "", "", "", ""}, false},
    {"a field without values is present but empty", {{"DISCNUMBER", {}}}, {"", "", "", "", ""}, false},
    {"a value after an empty field fills it", {{"DISCNUMBER", {}}, {"discnumber", {"1"}}}, {"", "", "", "", "1"},
        false},
    {"bytes above 0x7F are kept", {{"TITLE", {"\xC3\xA9\xFF"}}}, {"\xC3\xA9\xFF", "", "", "", ""}, false},
};

void fill(file_info& info, const fill_case& c)
{
    info.reset();
    for (const auto& [name, values] : c.adds) {
        // A name alone needs its own call, because the value loop below would run zero times and
        // the field would never reach the object.
        if (values.empty())
            info.meta_add_field(name.c_str());
        for (const std::string& value : values)
            info.meta_add(name.c_str(), value.c_str());
    }
}

TEST(tag_key_info, keeps_the_first_value_of_each_key_field)
{
    tag_key_info info;
    // One object for every case, as the handler reuses it: reset must leave nothing behind.
    for (const fill_case& c : fill_cases) {
        fill(info, c);
        for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot)
            EXPECT_EQ(info.value(slot), c.values[slot]) << c.name << ", " << tag_key_fields[slot];
        EXPECT_EQ(info.complete(), c.complete) << c.name;
    }
}

// Through file_info it reads like the full info object for the five fields.
TEST(tag_key_info, reads_like_the_full_info_object)
{
    tag_key_info lean;
    file_info_impl full;
    for (const fill_case& c : fill_cases) {
        fill(lean, c);
        fill(full, c);
        for (const char* field : tag_key_fields) {
            const std::size_t at_full = full.meta_find(field);
            const std::size_t at_lean = lean.meta_find(field);
            // Presence is settled first because npos is not an index; the assertion ends the test
            // on a mismatch, so the calls below get a real index on both sides.
            ASSERT_EQ(at_lean == file_info::npos, at_full == file_info::npos) << c.name << ", " << field;
            if (at_full == file_info::npos)
                continue;
            // Case is ignored, so either object may report its own spelling of a name added as
            // "aLbUm".
            EXPECT_STRCASEEQ(lean.meta_enum_name(at_lean), full.meta_enum_name(at_full)) << c.name;
            // Counts are compared only as zero or non-zero: for "first", "second", "third" the
            // full object may hold several values where the lean one keeps one.
            ASSERT_EQ(lean.meta_enum_value_count(at_lean) != 0, full.meta_enum_value_count(at_full) != 0)
                << c.name << ", " << field;
            if (full.meta_enum_value_count(at_full) != 0) {
                EXPECT_STREQ(lean.meta_enum_value(at_lean, 0), full.meta_enum_value(at_full, 0))
                    << c.name << ", " << field;
            }
        }
    }
}

class tag_key_info_tracks : public component_fixture {};

// Filled by the stand-in host from random tracks, both objects give get_tag_values one answer.
TEST_F(tag_key_info_tracks, gives_the_same_tag_values_as_the_full_info_object)
{
    random_library random(11);
    tag_key_info lean;
    file_info_impl full;
    int complete = 0;
    for (int i = 0; i < 500; ++i) {
        const tagged_track t = random.next();
        const player_track& track = host.library().add_unlisted(t.tags, 10);
        ASSERT_EQ(track.get_info(lean), track.get_info(full));
        tag_values lean_values{};
        tag_values full_values{};
        const bool lean_complete = get_tag_values(lean, lean_values);
        ASSERT_EQ(lean_complete, get_tag_values(full, full_values)) << "track " << i;
        ASSERT_EQ(lean_complete, lean.complete()) << "track " << i;
        if (!lean_complete)
            continue;
        ++complete;
        for (std::size_t slot = 0; slot < tag_key_fields.size(); ++slot) {
            EXPECT_STREQ(lean_values[slot], full_values[slot]) << "track " << i;
            EXPECT_EQ(lean.value(slot), full_values[slot]) << "track " << i;
        }
    }
    // Incomplete tracks skip the value checks, so this makes sure that enough of the 500 draws
    // really reached them.
    EXPECT_GT(complete, 200);
}

} // namespace
