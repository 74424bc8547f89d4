/*
 * Gives each test its own simulated player and points the service lookup at it until the test
 * ends. Settings, clock and queued plays live outside the fixture, so SetUp resets the first two
 * and TearDown empties the queue. Tests build tracks and playlists with the helpers, then queue
 * plays by track id.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/pending_plays.h"
#include "host/service_lookup.h"
#include "services/player_host.h"
#include "settings/settings.h"
#include "services/simulated_clock.h"

// The smallest world most component tests need: a fresh stand-in host wired to the linked-in
// component, settings at their defaults, an empty queue, and a check that no reference leaks.
class component_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_service_access(&host.registry());
        // The component tests read which host calls were made.
        host.faults().set_logging(true);
        manage_enabled = false;
        add_played = false;
        remove_played = false;
        ipod_scrobble = false;
        target_playlist = "";
        simulated_clock::set(simulated_clock::start_time);
    }

    void TearDown() override
    {
        host.faults().clear();
        // Queued plays hold track handles, so they are dropped before references are counted.
        the_pending_plays().clear();
        EXPECT_EQ(host.component_references(), 0) << "the component leaked references";
        set_service_access(nullptr);
    }

    void enable_all(const char* target)
    {
        manage_enabled = true;
        add_played = true;
        remove_played = true;
        target_playlist = target;
    }

    player_track& track(const std::string& id, double length = 200.0)
    {
        return host.library().add(id, {{"TITLE", {id}}}, length);
    }

    std::uint32_t playlist(const std::string& name, const std::vector<std::string>& ids = {})
    {
        const std::uint32_t index = host.playlists().create(name);
        for (const std::string& id : ids) {
            // Looks up the id first, so repeated ids, within one playlist or across several, share
            // a single track.
            player_track* t = host.library().find(id);
            if (!t)
                t = &track(id);
            host.playlists().at(index).items.push_back({t, false});
        }
        return index;
    }

    std::vector<std::string> items(std::uint32_t playlist)
    {
        std::vector<std::string> ids;
        for (const auto& item : host.playlists().at(playlist).items)
            ids.push_back(item.track->id());
        return ids;
    }

    // The id must belong to a track already added, since none is created here as playlist() does.
    void queue(const std::string& id, std::uint64_t played_at)
    {
        the_pending_plays().append({metadb_handle_ptr(host.library().find(id)), played_at});
    }

    player_host host;
};
