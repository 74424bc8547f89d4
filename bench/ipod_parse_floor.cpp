// ipod_parse_floor FOLDER TRACKS: the floor of an import that reads the iPod in a process of its
// own, as the player's must: a new program linked with libgpod that parses the database, walks
// its tracks once and ends. Its exit status is 0 when it saw TRACKS complete tracks.
#include <cstdint>
#include <string>

#include <unistd.h>

#include "ipod_parse_walk.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    GError* error = nullptr;
    // Not freed: like the player's reader, the program ends as soon as it has read.
    const Itdb_iTunesDB* db = itdb_parse(argv[1], &error);
    std::uint64_t sum = 0;
    const bool whole = db && walk_tracks(*db, sum) == std::stoull(argv[2]) && sum != 0;
    _exit(whole ? 0 : 1);
}
