/*
 * Gathers the faults of a profile by file. Each fault passes through add, which shifts its line
 * number, finds or makes the file's entry, then merges it into the last damaged line or counts a
 * new one. The kind of a whole-file fault is kept in a list of its own.
 */
#include "profile/profile_damage.h"

void profile_damage::skip_lines(const char* file, std::size_t lines)
{
    m_skipped.emplace_back(file, lines);
}

// Only the file's last damaged line is compared, so the faults of one line must arrive together to
// be merged.
void profile_damage::add(const char* file, std::size_t line, std::string reason)
{
    for (const auto& [skipped_file, lines] : m_skipped) {
        if (line != 0 && skipped_file == file)
            line += lines;
    }
    auto found = m_files.begin();
    while (found != m_files.end() && found->file != file)
        ++found;
    if (found == m_files.end()) {
        m_files.push_back({file, {}, 0, 0});
        found = m_files.end() - 1;
    }
    // One message a line: a line of a million bad fields is one line of the report.
    if (found->lines != 0 && found->last_line == line) {
        // Past the limit shown.back() is an earlier line, whose count must not grow.
        if (found->lines <= lines_shown_per_file)
            ++found->shown.back().more;
        return;
    }
    found->last_line = line;
    ++found->lines;
    if (found->lines <= lines_shown_per_file)
        found->shown.push_back({std::string(file) + (line == 0 ? "" : ':' + std::to_string(line)) + ": " + reason, 0});
}

bool profile_damage::has(std::string_view file) const noexcept
{
    for (const file_damage& damage : m_files) {
        if (damage.file == file)
            return true;
    }
    return false;
}

std::vector<std::string> profile_damage::files() const
{
    std::vector<std::string> names;
    for (const file_damage& damage : m_files)
        names.push_back(damage.file);
    return names;
}

void profile_damage::report(std::ostream& err) const
{
    for (const file_damage& damage : m_files) {
        for (const shown_line& line : damage.shown) {
            err << line.text;
            if (line.more != 0)
                err << " (and " << line.more << " more on this line)";
            err << '\n';
        }
        if (damage.lines > lines_shown_per_file)
            err << damage.file << ": " << damage.lines - lines_shown_per_file << " more damaged lines\n";
    }
}

void profile_damage::add_not_whole(const char* file, not_whole how, std::string reason)
{
    m_not_whole.emplace_back(file, how);
    add(file, 0, std::move(reason));
}

std::optional<profile_damage::not_whole> profile_damage::not_whole_of(std::string_view file) const
{
    // The first kind recorded for a file wins.
    for (const auto& [name, how] : m_not_whole) {
        if (name == file)
            return how;
    }
    return std::nullopt;
}
