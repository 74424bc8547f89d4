/*
 * Checks how the playlist service of the test host treats the items it lends out and removes. Each
 * test fills a playlist through the fixture, marks positions in a bit array and hands that mask to
 * the service. A recording visitor then shows which items were visited and how many references
 * each had, while the removal test looks at the vector's storage and the names left in it.
 */
#include "services/playlist_manager_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_fixture.h"
#include "host/bit_array.h"

namespace {

// The stand-in's playlist service does no more per item than a host does, so that what a
// benchmark measures is the component's work.
class playlist_service_test : public component_fixture {
protected:
    std::uint32_t three_items() { return playlist("P", {"a", "b", "c"}); }
};

class recording_visitor final : public enum_items_callback {
public:
    explicit recording_visitor(std::uint32_t stop_after) : m_stop_after(stop_after) {}

    bool on_item(std::uint32_t position, const metadb_handle_ptr& item, bool) override
    {
        positions.push_back(position);
        // Read before the copy below is taken, so the number shows what the enumeration itself
        // holds; read afterwards, the first item would give 1 instead of 0.
        references.push_back(static_cast<player_track*>(item.get())->references());
        if (positions.size() == 1)
            kept = item;
        // Counted after the push, so a limit of 1 ends the visit at the first item, while 10 lets
        // a three-item playlist run to its end.
        return positions.size() < m_stop_after;
    }

    std::vector<std::uint32_t> positions;
    std::vector<int> references;
    metadb_handle_ptr kept;

private:
    std::uint32_t m_stop_after;
};

TEST_F(playlist_service_test, enumeration_lends_each_item_without_counting_it)
{
    const std::uint32_t p = three_items();
    bit_array_bittable mask(3);
    mask.set(0, true);
    mask.set(2, true);
    recording_visitor visitor(10);
    host.playlists().playlist_enum_items(p, visitor, mask);
    EXPECT_EQ(visitor.positions, (std::vector<std::uint32_t>{0, 2}));
    // The visit itself holds nothing; only the copy the visitor took of the first counts.
    EXPECT_EQ(visitor.references, (std::vector<int>{0, 0}));
    EXPECT_EQ(host.library().find("a")->references(), 1);
    visitor.kept.release();
    EXPECT_EQ(host.component_references(), 0);

    recording_visitor stops(1);
    host.playlists().playlist_enum_items(p, stops, bit_array_true());
    EXPECT_EQ(stops.positions, (std::vector<std::uint32_t>{0}));
    stops.kept.release();
}

TEST_F(playlist_service_test, removal_erases_in_place)
{
    const std::uint32_t p = playlist("P", {"a", "b", "c", "d", "e"});
    // A reference to the host's own vector, not a copy. It hides the fixture's items(), which is
    // why the calls below go through this->.
    auto& items = host.playlists().at(p).items;
    const auto* storage = items.data();
    bit_array_bittable mask(5);
    mask.set(1, true);
    mask.set(3, true);
    EXPECT_TRUE(host.playlists().playlist_remove_items(p, mask));
    EXPECT_EQ(items.data(), storage) << "the item vector was copied";
    EXPECT_EQ(this->items(p), (std::vector<std::string>{"a", "c", "e"}));
    // Three items are left, and a mask with no bit set removes none of them, which the service
    // reports as false.
    EXPECT_FALSE(host.playlists().playlist_remove_items(p, bit_array_bittable(3)));
    EXPECT_EQ(this->items(p), (std::vector<std::string>{"a", "c", "e"}));
}

} // namespace
