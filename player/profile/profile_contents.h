#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/player_track.h"

// What a profile keeps between runs of the player: the library, the playlists and the bytes of
// the configuration store, and what was delivered from each iPod.
struct profile_contents {
    struct track {
        std::string id;
        track_tags tags;
        double length = 0.0;
        // Given here, so that a track made without them (a typed one, say) need not name them.
        std::optional<player_track::file_stamp> stamp{};
        bool gone = false;
        friend bool operator==(const track&, const track&) = default;
    };
    struct item {
        std::string id;
        bool selected = false;
        friend bool operator==(const item&, const item&) = default;
    };
    struct playlist {
        std::string name;
        std::vector<item> items;
        friend bool operator==(const playlist&, const playlist&) = default;
    };

    // What the iPod import delivered from one iPod: every play up to this time (in the host's
    // clock units), so that the next import of it delivers only later ones.
    struct device_mark {
        std::string device;
        std::uint64_t delivered_until = 0;
        friend bool operator==(const device_mark&, const device_mark&) = default;
    };

    std::vector<track> tracks;
    std::vector<playlist> playlists;
    // Exactly what the client's write configuration emitted, fed back to its read configuration.
    std::vector<std::uint8_t> config;
    std::vector<device_mark> devices;

    friend bool operator==(const profile_contents&, const profile_contents&) = default;
};
