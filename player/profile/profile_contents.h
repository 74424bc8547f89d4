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
        // Where the profile's read found its track in `tracks`, so that a start need not look
        // the id up again; npos when unknown. Not part of the item's value.
        std::size_t track = static_cast<std::size_t>(-1);
        friend bool operator==(const item& a, const item& b) noexcept
        {
            return a.id == b.id && a.selected == b.selected;
        }
    };
    struct playlist {
        std::string name;
        std::vector<item> items;
        friend bool operator==(const playlist&, const playlist&) = default;
    };

    // What the iPod import has accounted for of one track of an iPod: its play count and its
    // last play as the database had them when its plays were last accounted for (delivered,
    // left waiting, or counted as not music), or first seen. A play is new when the track's
    // count is higher than this one; the time only stamps it.
    struct device_track {
        std::uint64_t dbid = 0;
        std::uint32_t play_count = 0;
        std::uint64_t last_played = 0;
        friend bool operator==(const device_track&, const device_track&) = default;
    };
    // A play of an iPod's track that no library track matched when it was read: kept, with the
    // tags it came with, until the library gains its track. `play_count` is the track's count
    // with that play, which tells it from the track's later plays.
    struct waiting_play {
        std::uint64_t dbid = 0;
        std::uint32_t play_count = 0;
        std::uint64_t last_played = 0;
        track_tags tags{};
        friend bool operator==(const waiting_play&, const waiting_play&) = default;
    };
    // What the iPod import remembers of one iPod. Profiles of older players kept only a time:
    // every play up to it counts as delivered (in the host's clock units; 0 for none).
    struct device_mark {
        std::string device;
        std::uint64_t delivered_until = 0;
        // Sorted by dbid, each once.
        std::vector<device_track> tracks{};
        // The iPod's name as its owner gave it, the plays delivered from it in all, and the
        // latest play among them (0 for none).
        std::string name{};
        std::uint64_t delivered_plays = 0;
        std::uint64_t latest_delivered = 0;
        // In the order they were read.
        std::vector<waiting_play> waiting{};
        // Kept by a repair of a damaged devices.tsv, so perhaps without some of its lines: its
        // next import takes no play and remembers each track as it stands.
        bool unsure = false;
        friend bool operator==(const device_mark&, const device_mark&) = default;
    };

    std::vector<track> tracks;
    std::vector<playlist> playlists;
    // Exactly what the client's write configuration emitted, fed back to its read configuration.
    std::vector<std::uint8_t> config;
    std::vector<device_mark> devices;

    friend bool operator==(const profile_contents&, const profile_contents&) = default;
};
