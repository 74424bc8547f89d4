/*
 * Checks the results of compare_by_tags against a table of hand-picked pairs and against the
 * properties of an ordering. The table gives the tags of two tracks and the expected sign; the
 * fixture turns each side into a handle, and the pair is compared both ways round. Further tests
 * cover null handles and the exact result values. The last one compares random tracks pairwise,
 * then checks that the stored results agree with one another.
 */
#include "device/compare_by_tags.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "component_fixture.h"
#include "tag_lists.h"

namespace {

// A track for one side of a comparison: its tags, or no readable info at all.
using side = tagged_track;

// The expected value is for a against b and must be -1, 0 or 1, since the reversed comparison is
// checked against its negation.
struct compare_case {
    const char* name;
    side a;
    side b;
    int expected;
};

const tag_list base = five("Song", "Band", "Record", "1", "1");

// In the cases for the first four fields, later fields point the other way, so reading them in the
// wrong order flips the sign: title "A" before "B" gives -1 although artist "Z" follows "A". The
// byte case works likewise: 0xC3 is 195 unsigned, above 'z' at 122, but would be -61 as a signed
// char.
const compare_case compare_cases[] = {
    {"same five values", {base}, {base}, 0},
    {"title decides first", {five("A", "Z", "Z", "9", "9")}, {five("B", "A", "A", "1", "1")}, -1},
    {"artist after equal titles", {five("S", "A", "Z", "9", "9")}, {five("S", "B", "A", "1", "1")}, -1},
    {"album after equal artists", {five("S", "B", "A", "9", "9")}, {five("S", "B", "B", "1", "1")}, -1},
    {"track number after equal albums", {five("S", "B", "R", "1", "9")}, {five("S", "B", "R", "2", "1")}, -1},
    {"disc number last", {five("S", "B", "R", "1", "1")}, {five("S", "B", "R", "1", "2")}, -1},
    {"1 and 01 differ", {five("S", "B", "R", "1", "1")}, {five("S", "B", "R", "01", "1")}, 1},
    {"letter case counts", {five("song", "Band", "Record", "1", "1")}, {base}, 1},
    {"nothing is trimmed", {five("Song ", "Band", "Record", "1", "1")}, {base}, 1},
    {"a prefix sorts first (terminator included)", {five("So", "Band", "Record", "1", "1")}, {base}, -1},
    {"bytes compare unsigned", {five("\xC3\xA9", "B", "R", "1", "1")}, {five("z", "B", "R", "1", "1")}, 1},
    {"only the first value counts", {with_values(base, "TITLE", {"Song", "Zzz"})},
        {with_values(base, "TITLE", {"Song", "Aaa"})}, 0},
    {"a second value is not the first", {with_values(base, "TITLE", {"Other", "Song"})}, {base}, -1},
    {"field names ignore ASCII case",
        {{{"title", {"Song"}}, {"Artist", {"Band"}}, {"album", {"Record"}}, {"TrackNumber", {"1"}},
            {"discnumber", {"1"}}}},
        {base}, 0},
    {"other fields do not count", {[] {
         // Works on a copy, because the other cases need base unchanged.
         auto t = base;
         t.push_back({"GENRE", {"x"}});
         return t;
     }()},
        {base}, 0},
    {"missing field before every complete track", {without(base, "DISCNUMBER")}, {five("", "", "", "", "")}, -1},
    {"missing DISCNUMBER on both sides is equal", {without(base, "DISCNUMBER")}, {without(base, "DISCNUMBER")}, 0},
    {"incomplete tracks are equal whatever they hold", {without(base, "TITLE")},
        {without(five("Z", "Z", "Z", "Z", "Z"), "ALBUM")}, 0},
    {"a field with no value counts as missing", {with_values(base, "ARTIST", {})}, {base}, -1},
    {"no value and missing are alike", {with_values(base, "ARTIST", {})}, {without(base, "ARTIST")}, 0},
    {"unreadable info before every complete track", {base, false}, {base}, -1},
    {"unreadable equals incomplete", {base, false}, {without(base, "TITLE")}, 0},
    {"two unreadable tracks are equal", {base, false}, {five("Z", "Z", "Z", "Z", "Z"), false}, 0},
};

class compare_by_tags_test : public component_fixture {
protected:
    // Each call adds another track, so two sides with equal tags are still distinct tracks, and a
    // result of 0 must come from their contents. An unreadable side keeps its tags, which lets the
    // cases show that they are ignored.
    metadb_handle_ptr make(const side& s)
    {
        player_track& t = host.library().add_unlisted(s.tags, 100);
        t.set_info_readable(s.readable);
        return metadb_handle_ptr(&t);
    }
};

TEST_F(compare_by_tags_test, orders_by_the_five_tags_in_both_argument_orders)
{
    for (const compare_case& c : compare_cases) {
        const metadb_handle_ptr a = make(c.a);
        const metadb_handle_ptr b = make(c.b);
        EXPECT_EQ(compare_by_tags(a, b), c.expected) << c.name;
        EXPECT_EQ(compare_by_tags(b, a), -c.expected) << c.name << " (reversed)";
        EXPECT_EQ(compare_by_tags(a, a), 0) << c.name << " (itself)";
    }
}

TEST_F(compare_by_tags_test, no_handle_counts_as_unreadable)
{
    const metadb_handle_ptr none;
    const metadb_handle_ptr complete = make({base});
    const metadb_handle_ptr incomplete = make({without(base, "ALBUM")});
    EXPECT_EQ(compare_by_tags(none, complete), -1);
    EXPECT_EQ(compare_by_tags(complete, none), 1);
    EXPECT_EQ(compare_by_tags(none, incomplete), 0);
    EXPECT_EQ(compare_by_tags(none, none), 0);
}

TEST_F(compare_by_tags_test, result_is_always_minus_one_zero_or_one)
{
    // 'a' is 97 and 0xFF is 255, so returning the byte difference would give -158 here instead of
    // -1.
    const metadb_handle_ptr a = make({five("a", "B", "R", "1", "1")});
    const metadb_handle_ptr z = make({five("\xFF", "B", "R", "1", "1")});
    EXPECT_EQ(compare_by_tags(a, z), -1);
    EXPECT_EQ(compare_by_tags(z, a), 1);
}

TEST_F(compare_by_tags_test, is_a_consistent_order_over_random_tags)
{
    random_library random(7);
    std::vector<metadb_handle_ptr> tracks;
    for (int i = 0; i < 60; ++i)
        tracks.push_back(make(random.next()));
    const std::size_t n = tracks.size();
    // Row a, column b holds the result for that ordered pair, so the triple loop below reads
    // stored results instead of comparing again.
    std::vector<int> order(n * n);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b)
            order[a * n + b] = compare_by_tags(tracks[a], tracks[b]);
    }
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) {
            const int ab = order[a * n + b];
            ASSERT_TRUE(ab == -1 || ab == 0 || ab == 1);
            // With a equal to b this also forces the diagonal to 0, as no other value is its own
            // negation.
            ASSERT_EQ(order[b * n + a], -ab) << "not antisymmetric";
            for (std::size_t c = 0; c < n; ++c) {
                const int bc = order[b * n + c];
                if (ab <= 0 && bc <= 0) {
                    // One strict step makes the whole chain strict: ab = -1 and bc = 0 require -1
                    // for a against c. Two ties allow at most 0, and the reversed triple with
                    // antisymmetry rules out -1, so ties carry over too. Descending chains are
                    // skipped here because they are met as ascending ones with a and c swapped.
                    ASSERT_LE(order[a * n + c], std::min(ab, bc) < 0 ? -1 : 0) << "not transitive";
                }
            }
        }
    }
}

} // namespace
