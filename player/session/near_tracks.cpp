/*
 * Indexes the library's tracks by the loose forms of their first three key fields, then looks each
 * play up in that index and writes what it finds to the stream. The index is built once per call,
 * so a play costs a map lookup rather than a pass over the library. Candidates from the lookup
 * still go through near, which also compares the remaining fields. Loose forms decide which tracks
 * are near, while the differences printed come from the stored values.
 */
#include "session/near_tracks.h"

#include <array>
#include <map>
#include <string>

#include "media/tag_difference.h"
#include "session/track_keys.h"
#include "text/quoted_text.h"

namespace near_tracks {

namespace {

using track_keys::key_fields;
using track_keys::track_key;

// The key in the loose form a person reads it in.
std::array<std::string, key_fields.size()> loose_key(const track_key& key)
{
    std::array<std::string, key_fields.size()> loose;
    // A missing value becomes an empty string here, so near also takes the keys to tell whether a
    // value exists.
    for (std::size_t slot = 0; slot < key_fields.size(); ++slot)
        loose[slot] = key.values[slot] ? tag_difference::loose(*key.values[slot]) : std::string();
    return loose;
}

// Near: the same title, artist and album as a person reads them, and numbers that agree
// where both have one.
bool near(const std::array<std::string, key_fields.size()>& play, const track_key& play_key,
    const std::array<std::string, key_fields.size()>& track, const track_key& track_key)
{
    for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
        const bool both = play_key.values[slot] && track_key.values[slot];
        // Slots 0 to 2 must match even when a value is missing. A later slot counts only when both
        // sides have it: 5 against nothing passes, 5 against 6 does not.
        if ((slot < 3 || both) && play[slot] != track[slot])
            return false;
    }
    return true;
}

} // namespace

void report(std::ostream& out, library_manager_impl& library, const std::vector<const track_tags*>& plays)
{
    if (plays.empty())
        return;
    constexpr std::size_t shown_near = 3;
    // The track pointers are borrowed from the library; the keys are owned here, so each track's
    // tags are read once.
    std::multimap<std::array<std::string, 3>, std::pair<const player_track*, track_key>> by_names;
    for (player_track* track : library.tracks()) {
        // A track whose file is gone matches no play: it is near none either.
        if (track->gone())
            continue;
        track_key key = track_keys::key_of(track->stored_tags());
        if (!key.values[0] || !key.values[1] || !key.values[2])
            continue;
        // Must come before the key is moved into the map on the next statement.
        const auto loose = loose_key(key);
        by_names.insert({{loose[0], loose[1], loose[2]}, {track, std::move(key)}});
    }
    for (const track_tags* play : plays) {
        const track_key key = track_keys::key_of(*play);
        out << "ipod: no library track has the tags of";
        std::string missing;
        for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
            if (key.values[slot])
                out << ' ' << key_fields[slot] << '=' << tag_difference::visible(*key.values[slot]);
            else
                missing += std::string(missing.empty() ? "" : ", ") + std::string(key_fields[slot]);
        }
        if (!missing.empty())
            out << " (the iPod has no " << missing << ")";
        out << '\n';
        const auto loose = loose_key(key);
        // Tracks with equal names keep their insertion order, so the library's order decides which
        // are shown first.
        const auto [first, last] = by_names.equal_range({loose[0], loose[1], loose[2]});
        std::size_t shown = 0;
        // Only printed tracks count towards the limit; candidates that near rejects do not use it
        // up.
        for (auto it = first; it != last && shown < shown_near; ++it) {
            const track_key& other = it->second.second;
            if (!near(loose, key, loose_key(other), other))
                continue;
            ++shown;
            out << "ipod:   near " << printable_text(it->second.first->id()) << ":";
            const char* separator = " ";
            for (std::size_t slot = 0; slot < key_fields.size(); ++slot) {
                const auto& mine = key.values[slot];
                const auto& theirs = other.values[slot];
                std::string difference;
                if (mine && theirs) {
                    const std::string how = tag_difference::how(*mine, *theirs);
                    // No difference to report: the field is left out and the separator stays as it
                    // was.
                    if (how.empty())
                        continue;
                    difference = " differs in " + how + ": " + tag_difference::visible(*theirs) + " in the library";
                } else if (mine) {
                    difference = " is missing in the library";
                } else if (theirs) {
                    difference = " is missing on the iPod: " + tag_difference::visible(*theirs) + " in the library";
                } else {
                    // Reached only from slot 3 on, since indexed tracks have the first three
                    // values.
                    difference = " is missing on both";
                }
                out << separator << key_fields[slot] << difference;
                separator = "; ";
            }
            out << '\n';
        }
    }
}

} // namespace near_tracks
