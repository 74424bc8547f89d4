#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "text/quoted_text.h"

// Whole-file reads and replacements for the player's profile. Errors throw path_error with a
// reason that names the step. Nothing here opens a file in a way that can block (a named pipe
// waits for a writer), and nothing written for the profile follows a symbolic link (a file of the
// user's, at the end, is written through the user's links).
namespace atomic_file {

// What stands where a file was expected: a symbolic link, a named pipe, a device, a folder.
class not_a_file : public path_error {
public:
    not_a_file(const std::filesystem::path& path, std::string what);
    // "a symbolic link", "a named pipe (FIFO)", ...
    const std::string& what_is_there() const noexcept { return m_what; }

private:
    std::string m_what;
};

// Whether read() follows a symbolic link in the file's place. The profile's own files refuse
// one: it may point at a drive not yet mounted, and would read as missing.
enum class links { followed, refused };

// The file's bytes, or nullopt when nothing is there (with `refused`, also no link). Throws
// not_a_file for anything but a regular file.
std::optional<std::string> read(const std::filesystem::path& path, links policy = links::followed);

// Writes `bytes` to a temporary file beside `target`, flushes it to the disk and renames it over
// `target` in one step, so that a crash at any moment leaves either the old file or the new one.
// A failure leaves no temporary file behind.
void replace(const std::filesystem::path& target, std::string_view bytes);

// Creates `path` anew (a file or link already there is removed first, never followed), writes
// `bytes` and flushes them to the disk before returning.
void write_durably(const std::filesystem::path& path, std::string_view bytes);
// ... `head` then `bytes`, so that a large text need not be copied behind a line.
void write_durably(const std::filesystem::path& path, std::string_view head, std::string_view bytes);

// A file created anew as write_durably creates it, written piece by piece through a buffer of
// its own, so that a large text need never be held whole. finish() flushes it to the disk; a
// writer dropped unfinished, or a failure, takes the file away again.
class staged_writer {
public:
    explicit staged_writer(const std::filesystem::path& path);
    staged_writer(const staged_writer&) = delete;
    staged_writer& operator=(const staged_writer&) = delete;
    ~staged_writer();

    void write(std::string_view piece)
    {
        if (m_buffer.size() + piece.size() > buffer_size || piece.size() >= direct_size)
            spill(piece);
        else
            m_buffer.append(piece);
    }
    // Bytes written so far.
    std::size_t written() const noexcept { return m_spilled + m_buffer.size(); }
    // Writes `bytes` over the file's first bytes, which must have been written already.
    void write_at_start(std::string_view bytes);
    void finish();

private:
    static constexpr std::size_t buffer_size = std::size_t{1} << 20;
    // A piece this large goes to the file as it is, not copied into the buffer first.
    static constexpr std::size_t direct_size = buffer_size / 4;
    static constexpr std::size_t writeback_stretch = std::size_t{8} << 20;
    // Writes the buffer out, and `piece` after it.
    void spill(std::string_view piece);
    void start_writeback();
    // Closes and removes the staged file, and throws the write's failure.
    [[noreturn]] void fail(const std::string& reason);

    std::filesystem::path m_path;
    void* m_file;
    std::string m_buffer;
    std::size_t m_spilled = 0;
    std::size_t m_written_back = 0;
};

// Renames `from` over `to` in one step and flushes the folder, so that the rename outlives a
// crash of the system. Throws not_a_file, renaming nothing, when `from` is not a regular file.
void rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` if it exists and flushes the folder, so that the file does not come back after
// a crash of the system.
void remove_durably(const std::filesystem::path& path);

// Creates `folder` and the folders missing above it; true when it made `folder` itself, false
// when a folder was there already. A failure throws path_error naming `folder`, with the reason
// "create folder: ..." in the system's words (on Windows its own text and number).
bool create_folders(const std::filesystem::path& folder);

// Whether anything is at `path`, a link (even a dangling one) included.
bool entry_exists(const std::filesystem::path& path);

// The temporary file that replace() writes for `target`.
std::filesystem::path temporary_for(const std::filesystem::path& target);

// Files of the user's, outside the profile, are written where the user said: through the user's
// links. Messages name `shown`, the path as the user gave it.

// The file `path` names once the links it is (a link to a link, ...) are followed; it need not
// exist. A link names its target relative to the link's own folder. Throws for a loop.
std::filesystem::path follow_links(const std::filesystem::path& path, const std::string& shown);

} // namespace atomic_file
