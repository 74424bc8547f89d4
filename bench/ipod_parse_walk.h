#pragma once

#include <cstddef>
#include <cstdint>

#include <gpod/itdb.h>

// One walk of a parsed database that reads what an import reads of each track: with libgpod's
// parse, the least any import of the iPod costs. The number of tracks with a title, an artist
// and an album; `sum` takes the numbers read, so that no read is left out by the compiler.
inline std::size_t walk_tracks(const Itdb_iTunesDB& db, std::uint64_t& sum)
{
    std::size_t seen = 0;
    for (GList* node = db.tracks; node; node = node->next) {
        const auto* track = static_cast<const Itdb_Track*>(node->data);
        sum += track->dbid + track->playcount + track->recent_playcount + static_cast<std::uint64_t>(track->time_played)
            + static_cast<std::uint64_t>(track->track_nr + track->cd_nr);
        seen += track->title && track->artist && track->album;
    }
    return seen;
}
