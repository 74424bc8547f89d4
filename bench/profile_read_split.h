#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The files of a profile folder that a start reads.
inline constexpr const char* profile_files[] = {
    "library.tsv", "playlists.tsv", "config.bin", "devices.tsv", "save.marks"};

// The least a start does with the profile: every file read whole and the text files split into
// lines and fields, each field a string of its own, as a start must own every id and tag it keeps.
// Returns the number of fields.
inline std::size_t read_and_split(
    const std::string& folder, std::vector<std::string>& bytes, std::vector<std::string>& fields)
{
    for (const char* file : profile_files) {
        const int descriptor = open((folder + '/' + file).c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        struct stat status {};
        fstat(descriptor, &status);
        std::string& text = bytes.emplace_back(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(descriptor, text.data() + got, text.size() - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        close(descriptor);
        text.resize(got);
        if (std::string_view(file) == "config.bin")
            continue;
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\t' || text[i] == '\n') {
                fields.emplace_back(text.data() + start, i - start);
                start = i + 1;
            }
        }
    }
    return fields.size();
}
