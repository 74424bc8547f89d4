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

// Creates or truncates `path`, writes `bytes` and flushes them to the disk before returning.
void write_durably(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` over `to` in one step and flushes the folder, so that the rename outlives a
// crash of the system.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` if it exists and flushes the folder, so that the file does not come back after
// a crash of the system.
void remove_durably(const std::filesystem::path& path);

// The temporary file that replace() writes for `target`.
std::filesystem::path temporary_for(const std::filesystem::path& target);

} // namespace atomic_file
