/*
 * Writes and reads the marks as text, with numbers in plain decimal. One pair of functions handles
 * the first line of a text file, the other the record that lists the save and length of each file.
 * Both readers check the form before the rest and hand it to the caller even when it is newer than
 * this code knows.
 */
#include "profile/profile_marks.h"

#include <charconv>
#include <iterator>

#include "profile/profile_text.h"

namespace profile_marks {

namespace {

using profile_text::mark_start;
constexpr std::string_view marks_start = "tunetrail-player profile marks\nform=";
// The position of a name here is its index in marks.files, for writing and reading alike.
constexpr const char* file_names[] = {
    profile::library_file, profile::playlists_file, profile::config_file, profile::devices_file};

void append_number(std::string& out, std::uint64_t value)
{
    // The largest 64-bit value has 20 digits, so to_chars always has room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// A decimal of the writer's form: digits only, no leading zero but for 0 itself.
std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first byte that is no digit, so 12x gives 12 with end short of the
    // text; a value past 64 bits sets error.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> named_number(std::string_view field, std::string_view name)
{
    // The size is tested first, so that the index stays inside a field that is just the name.
    if (!field.starts_with(name) || field.size() <= name.size() || field[name.size()] != '=')
        return std::nullopt;
    return number(field.substr(name.size() + 1));
}

} // namespace

std::string mark_line(std::uint64_t save, std::uint64_t length, std::size_t width)
{
    std::string line(mark_start);
    append_number(line, profile::form);
    line += "\tsave=";
    append_number(line, save);
    line += "\tlength=";
    append_number(line, length);
    // The width counts the line feed: 50 bytes padded to 60 get 9 spaces. With too small a width
    // the line stays longer, and the subtraction never wraps.
    if (line.size() + 1 < width)
        line.append(width - 1 - line.size(), ' ');
    line += '\n';
    return line;
}

std::size_t widest_mark_line(std::uint64_t save)
{
    // The largest length has the most digits, so no other makes a longer line.
    return mark_line(save, UINT64_MAX).size();
}

mark_found read_mark(std::string_view bytes, text_mark& found)
{
    if (!bytes.starts_with(mark_start))
        return mark_found::none;
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos)
        return mark_found::bad;
    // Spaces may pad the line to the width it was written in.
    std::string_view line = bytes.substr(0, end);
    while (!line.empty() && line.back() == ' ')
        line.remove_suffix(1);
    const std::vector<std::string_view> fields = profile_text::split(line, '\t');
    if (fields.size() < 2)
        return mark_found::bad;
    const std::optional<std::uint64_t> form = named_number(fields[1], "form");
    if (!form)
        return mark_found::bad;
    found.form = *form;
    // A newer form may say more on this line; its form is what tells the reader so.
    if (*form > profile::form)
        return mark_found::read;
    if (fields.size() != 4)
        return mark_found::bad;
    const std::optional<std::uint64_t> save = named_number(fields[2], "save");
    const std::optional<std::uint64_t> length = named_number(fields[3], "length");
    if (!save || !length)
        return mark_found::bad;
    found.mark = {*save, *length};
    // A view into bytes, valid only while they are; its size is not compared with the length here.
    found.body = bytes.substr(end + 1);
    return mark_found::read;
}

std::string marks_text(const profile::marks& marks)
{
    std::string text(marks_start);
    append_number(text, profile::form);
    text += "\nsave=";
    append_number(text, marks.save);
    text += '\n';
    for (std::size_t i = 0; i < std::size(file_names); ++i) {
        // A file without a mark gets no line, and read_marks leaves its entry empty.
        if (!marks.files[i])
            continue;
        text += file_names[i];
        text += "\tsave=";
        append_number(text, marks.files[i]->save);
        text += "\tlength=";
        append_number(text, marks.files[i]->length);
        text += '\n';
    }
    return text;
}

std::optional<profile::marks> read_marks(std::string_view bytes, std::uint64_t& form)
{
    // A record cut inside its last line lacks the final line feed. That byte is dropped before the
    // split, which would otherwise yield an empty last line.
    if (!bytes.starts_with(marks_start) || bytes.empty() || bytes.back() != '\n')
        return std::nullopt;
    std::vector<std::string_view> lines = profile_text::split(bytes.substr(0, bytes.size() - 1), '\n');
    // The first line, then "form=F", "save=S", a line per file.
    if (lines.size() < 3)
        return std::nullopt;
    const std::optional<std::uint64_t> read_form = named_number(lines[1], "form");
    if (!read_form)
        return std::nullopt;
    form = *read_form;
    const std::optional<std::uint64_t> save = named_number(lines[2], "save");
    if (*read_form > profile::form || !save)
        return std::nullopt;
    profile::marks marks;
    marks.save = *save;
    for (std::size_t line = 3; line < lines.size(); ++line) {
        const std::vector<std::string_view> fields = profile_text::split(lines[line], '\t');
        std::size_t file = 0;
        while (file < std::size(file_names) && fields[0] != file_names[file])
            ++file;
        // The bound is tested before marks.files is indexed; a file named twice is refused.
        if (fields.size() != 3 || file == std::size(file_names) || marks.files[file])
            return std::nullopt;
        const std::optional<std::uint64_t> file_save = named_number(fields[1], "save");
        const std::optional<std::uint64_t> length = named_number(fields[2], "length");
        // No file may come from a later save than the record: with save=7, a file at 5 passes and
        // one at 8 does not.
        if (!file_save || !length || *file_save > *save)
            return std::nullopt;
        marks.files[file] = profile::file_mark{*file_save, *length};
    }
    return marks;
}

} // namespace profile_marks
