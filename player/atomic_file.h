#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and replacements for the player's profile. Errors throw std::runtime_error
// with a message that names the file and the step.
namespace atomic_file {

// The file's bytes, or nullopt when it does not exist.
std::optional<std::string> read(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `target`, flushes it to the disk and renames it over
// `target` in one step, so that a crash at any moment leaves either the old file or the new one.
void replace(const std::filesystem::path& target, std::string_view bytes);

// The temporary file that replace() writes for `target`.
std::filesystem::path temporary_for(const std::filesystem::path& target);

} // namespace atomic_file
