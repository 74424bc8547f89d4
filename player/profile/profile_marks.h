#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "profile/profile.h"

// The marks by which a start tells a whole profile file from a cut one (see profile.h): the
// first line of each text file, and save.marks.
namespace profile_marks {

// A text file's mark line, line end included, for a body of `length` bytes written by `save`;
// with `width`, padded with spaces before its line end to that many bytes, so that a writer can
// put it in place after the body, whose length it learns as it writes.
std::string mark_line(std::uint64_t save, std::uint64_t length, std::size_t width = 0);
// The width that any mark line of `save` fits in.
std::size_t widest_mark_line(std::uint64_t save);

// What a text file's first line says, when it is a mark line.
struct text_mark {
    std::uint64_t form = 0;
    profile::file_mark mark;
    // The file's bytes after the mark line.
    std::string_view body;
};
enum class mark_found { none, read, bad };
// Reads the mark line at the start of `bytes`: `none` when the file has none (an older
// player's), `bad` for a line that begins as one and is not.
mark_found read_mark(std::string_view bytes, text_mark& found);

// save.marks' bytes.
std::string marks_text(const profile::marks& marks);
// Reads save.marks; nullopt for bytes that are not such a record. `form` is set whenever the
// record's form could be read, so that a newer one is told from a damaged one.
std::optional<profile::marks> read_marks(std::string_view bytes, std::uint64_t& form);

} // namespace profile_marks
