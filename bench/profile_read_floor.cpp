// profile_read_floor FOLDER FIELDS: the floor of a session that changes nothing, in a process of
// its own as the player's is: a new program that reads the profile folder's files and splits them
// into lines and fields, and ends. Its exit status is 0 when it split at least FIELDS fields.
#include <string>
#include <vector>

#include <unistd.h>

#include "profile_read_split.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    std::vector<std::string> bytes;
    std::vector<std::string> fields;
    const bool whole = read_and_split(argv[1], bytes, fields) >= std::stoull(argv[2]);
    // Not freed: the program ends as soon as it has read, as the player leaves its memory to
    // the process's end.
    _exit(whole ? 0 : 1);
}
