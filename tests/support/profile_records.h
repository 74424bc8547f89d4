#pragma once

// A profile's text files as the tests look at them: each begins with its mark line (the save
// that wrote it, the length of what follows), then the records.
#include <filesystem>
#include <string>

namespace profile_records {

// The records of a text file's bytes: what follows its mark line. A file without one comes back
// marked as such, so that a comparison shows it.
inline std::string of(const std::string& bytes)
{
    const std::string start = "=tunetrail-profile\tform=";
    if (bytes.rfind(start, 0) != 0)
        return "(no mark line) " + bytes;
    const std::size_t end = bytes.find('\n');
    return end == std::string::npos ? "(a cut mark line) " + bytes : bytes.substr(end + 1);
}

// Takes save.marks away, so that the profile reads as an older player's: a file written by hand
// needs no mark then.
inline void forget_marks(const std::filesystem::path& profile_folder)
{
    std::filesystem::remove(profile_folder / "save.marks");
}

} // namespace profile_records
