#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "services/library_manager_impl.h"
#include "services/playlist_manager_impl.h"

// `library scan`: a music folder into the library. A track follows its song (its five key fields
// and length) to the one other file that holds it now, or its folder renamed or remounted, or its
// file's inode; otherwise the file at its path is its update. New files become tracks; a track
// whose file the scan no longer finds under the folder, or whose file changed and holds no audio,
// is marked gone and stays for its playlists. Problems go to `err` as "PATH: reason", moves and
// the summary to `out`.
namespace library_scan {

struct request {
    std::filesystem::path folder;
    // Reader processes, 1 or more: the library and every message are the same for any count.
    unsigned threads = 1;
    // Whether `err` is a terminal, where a progress line shows the files read of those found.
    bool terminal = false;
    // Asked between files: true stops the scan, which keeps what it read and marks nothing gone.
    std::function<bool()> stop;
    // The name of the playlist that keeps each song once (the component's target while it
    // removes earlier plays): where a track joins another, only the later item stays.
    std::optional<std::string> history;
};

// The machine's cores, up to eight: past that the disk, not the parsing, sets the pace.
unsigned default_threads();

// Throws std::runtime_error when the folder is not one (or in a build without TagLib).
void run(library_manager_impl& library, playlist_manager_impl& playlists, const request& scan, std::ostream& out,
    std::ostream& err);

} // namespace library_scan
