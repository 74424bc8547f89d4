#pragma once

#include <cstdint>
#include <string_view>

#include "host/metadb_handle.h"
#include "host/playlist_manager.h"

// Writes one played track into the target playlist as the settings say: with managing on,
// removes its occurrences (remove_played) and then appends it unselected (add_played).
// Host errors pass out; the track and the playlist service are released on every path.
void push_played_track(metadb_handle_ptr track);

// Index of the first playlist whose name equals `name` ignoring case; pfc_infinite when none
// matches or a name cannot be read.
std::uint32_t find_target_playlist(playlist_manager& playlists, std::string_view name);

// Position of the first item of `playlist` that is `track`; pfc_infinite when none.
std::uint32_t find_first_position(playlist_manager& playlists, std::uint32_t playlist, const metadb_handle_ptr& track);

// Appends `items` at the end of `playlist`, none of them selected. The insertion's result is not
// examined.
void append_unselected(playlist_manager& playlists, std::uint32_t playlist, const metadb_handle_list& items);
