#include "services/track_index.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "services/fault_injector.h"
#include "services/player_track.h"

namespace {

// Adds, takes out and looks up tracks of a small pool of ids at random, against a map: a table
// kept small wraps its runs round its end, and a search after a removal must still find every
// track that stayed.
TEST(track_index, finds_what_stayed_through_adds_and_removals)
{
    fault_injector faults;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        // 8 ids fill half of the 16 slots an index starts with; 48 spread over 128. Each seed has
        // ids of its own, so that their slots differ.
        const std::size_t ids = seed % 3 == 0 ? 48 : seed % 3 == 1 ? 8 : 20;
        std::vector<std::unique_ptr<player_track>> pool;
        std::vector<player_track*> tracks;
        for (std::size_t i = 0; i < ids; ++i) {
            const std::string id = "/music/" + std::to_string(seed) + "/" + std::to_string(i);
            tracks.push_back(pool.emplace_back(std::make_unique<player_track>(faults, id, track_tags{}, 1.0)).get());
        }
        track_index index;
        std::map<std::string, player_track*> expected;
        for (int step = 0; step < 4000; ++step) {
            player_track& track = *tracks[random() % tracks.size()];
            if (random() % 2 == 0) {
                const track_index::place where = index.place_for(track.id());
                if (!index.at(where)) {
                    index.put(where, track);
                    expected[track.id()] = &track;
                }
                ASSERT_EQ(index.at(where) ? index.at(where) : &track, &track);
            } else {
                index.erase(track.id());
                expected.erase(track.id());
            }
            for (const player_track* candidate : tracks) {
                const auto found = expected.find(candidate->id());
                ASSERT_EQ(index.find(candidate->id()), found == expected.end() ? nullptr : found->second)
                    << "seed " << seed << ", step " << step << ", id " << candidate->id();
            }
        }
    }
}

TEST(track_index, an_empty_index_finds_nothing_and_grows_on_demand)
{
    fault_injector faults;
    track_index index;
    EXPECT_EQ(index.find("a"), nullptr);
    index.erase("a");
    std::vector<std::unique_ptr<player_track>> tracks;
    for (int i = 0; i < 1000; ++i) {
        tracks.push_back(std::make_unique<player_track>(faults, std::to_string(i), track_tags{}, 1.0));
        index.put(index.place_for(tracks.back()->id()), *tracks.back());
    }
    for (const auto& track : tracks)
        EXPECT_EQ(index.find(track->id()), track.get());
    EXPECT_EQ(index.find("1000"), nullptr);
}

} // namespace
