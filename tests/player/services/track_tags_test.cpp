/*
 * Stores lists of tags in track_tags and checks that they read back unchanged, through list() as
 * well as through the two callbacks of for_each. The cases cover empty parts, long values and
 * bytes that are not plain text. Equality is tested from both sides: a copy equals its source, and
 * small differences in the values make two objects unequal.
 */
#include "services/track_tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tag_list = std::vector<track_tags::tag>;

// What goes in comes out: fields in order, each with its values in order.
TEST(track_tags, keeps_every_field_and_value_in_order)
{
    // The length is passed because a string built from the bare literal would end at the inner
    // zero and hold only "a".
    const std::string zero_inside("a\0b", 3);
    // The value lengths 127, 128 and 20000 would expose a length squeezed into seven bits or a
    // single byte.
    const tag_list cases[] = {
        {},
        {{"TITLE", {"Song"}}},
        {{"TITLE", {"One", "Two"}}, {"ARTIST", {"Band"}}, {"DISCNUMBER", {}}},
        {{"COMMENT", {std::string(127, 'x'), std::string(128, 'y'), std::string(20000, 'z')}}},
        {{"", {""}}, {"T\xC3\xA9", {zero_inside, "\xFF"}}},
        {{std::string(300, 'N'), {"v"}}},
    };
    for (const tag_list& tags : cases) {
        const track_tags stored(tags);
        EXPECT_EQ(stored.list(), tags);
        EXPECT_EQ(stored.empty(), tags.empty());
        const track_tags copy = stored;
        EXPECT_EQ(copy, stored);
        EXPECT_EQ(copy.list(), tags);
    }
}

// The host hands names and values out as C strings straight from the block.
TEST(track_tags, hands_out_zero_terminated_views)
{
    const track_tags stored({{"TITLE", {"Song", "Other"}}, {"DISCNUMBER", {}}});
    std::vector<std::string> seen;
    stored.for_each(
        [&](std::string_view name, std::size_t values) {
            seen.push_back("field " + std::string(name.data()) + " " + std::to_string(values));
        },
        [&](std::string_view name, std::string_view value) {
            // Reads one character past the view, where the stored block must hold a terminator.
            // The plain data() calls in both callbacks rely on it.
            EXPECT_EQ(name.data()[name.size()], '\0');
            EXPECT_EQ(value.data()[value.size()], '\0');
            seen.push_back(std::string(name.data()) + "=" + value.data());
        });
    // A field without values is still announced, with a count of 0, and no value call follows it.
    EXPECT_EQ(seen, (std::vector<std::string>{"field TITLE 2", "TITLE=Song", "TITLE=Other", "field DISCNUMBER 0"}));
}

TEST(track_tags, differ_when_a_value_differs)
{
    EXPECT_FALSE(track_tags({{"TITLE", {"a"}}}) == track_tags({{"TITLE", {"b"}}}));
    EXPECT_FALSE(track_tags({{"TITLE", {"a"}}}) == track_tags({{"TITLE", {"a", "a"}}}));
    // A field with no values still counts as content, so it differs from having no fields.
    EXPECT_FALSE(track_tags({{"TITLE", {}}}) == track_tags());
}

} // namespace
