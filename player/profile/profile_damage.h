#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What reading a profile found wrong, line by line. Only the first few lines of each file are
// kept for the report and the rest are counted, so that a large damaged file cannot flood the
// output or the memory.
class profile_damage {
public:
    static constexpr std::size_t lines_shown_per_file = 20;

    // `reason` may quote the file's bytes: pass them through quote_text(). Line 0 is a
    // fault of the whole file, reported as "FILE: reason".
    void add(const char* file, std::size_t line, std::string reason);

    // Lines of `file` reported from now on are counted after `lines` lines that its reader did
    // not see (a mark line before the records).
    void skip_lines(const char* file, std::size_t lines);

    // A fault of a whole file that its marks show (see profile.h), reported as a line-0 fault:
    // `cut` when it ends early, as a cut leaves it, otherwise it is not the file the last save
    // wrote (no mark, another save's, missing).
    enum class not_whole { cut, not_the_last };
    void add_not_whole(const char* file, not_whole how, std::string reason);
    // How `file` was found not whole, if it was.
    std::optional<not_whole> not_whole_of(std::string_view file) const;

    bool empty() const noexcept { return m_files.empty(); }
    // Whether any line of `file` was damaged.
    bool has(std::string_view file) const noexcept;
    // The damaged files, in the order their first damage was found.
    std::vector<std::string> files() const;

    // One "FILE:LINE: reason" line per kept line, the first reason found on it and a count of
    // the others, then "FILE: N more damaged lines" for the rest.
    void report(std::ostream& err) const;

private:
    struct shown_line {
        std::string text;
        std::size_t more;
    };
    struct file_damage {
        std::string file;
        std::vector<shown_line> shown;
        std::size_t last_line = 0;
        std::size_t lines = 0;
    };
    std::vector<file_damage> m_files;
    std::vector<std::pair<std::string, not_whole>> m_not_whole;
    std::vector<std::pair<std::string, std::size_t>> m_skipped;
};
