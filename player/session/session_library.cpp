// The session's `library` command: its scan is in library_scan.cpp, its listing of tracks in
// session_playlists.cpp with the other commands that show what the host holds.
#include "session/session.h"

void session::library_command(const arguments& args)
{
    if (!args.empty() && args[0] == "scan") {
        scan_command(args);
        return;
    }
    list_library(args);
}
