#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile_damage.h"

// The text files' common forms: the escapes of a field, the split of a line into fields and of
// a file into lines. Used by the profile's readers and writers, and by the session's listings,
// whose fields are escaped the same way so that each stays one field of one line.
namespace profile_text {

// How a text file's mark line begins.
inline constexpr std::string_view mark_start = "=tunetrail-profile\tform=";

// Control bytes other than tab, line feed and carriage return (which have escapes of their own)
// are written as \xNN, so that no field the writer writes holds a raw one.
inline bool is_control(unsigned char c) noexcept
{
    return c < 0x20 || c == 0x7F;
}
inline bool needs_escape(unsigned char c) noexcept
{
    return is_control(c) || c == '\\';
}
// The escape of a byte that needs one: its text, or null with the four bytes of \xNN in `buffer`.
const char* escape_of(unsigned char c, char (&buffer)[4]) noexcept;

// Hands `text` escaped to `put` in pieces: the runs of plain bytes as they are, so that a field
// with nothing to escape costs one call and no copy.
template <class Put> void escape_into(std::string_view text, Put&& put)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c))
            continue;
        if (i != start)
            put(text.substr(start, i - start));
        char buffer[4];
        const char* escaped = escape_of(c, buffer);
        put(escaped ? std::string_view(escaped) : std::string_view(buffer, sizeof buffer));
        start = i + 1;
    }
    if (start != text.size() || text.empty())
        put(text.substr(start));
}

std::string escape(std::string_view text);
std::optional<std::string> unescape(std::string_view text, std::string& fault);
std::string fault_suffix(const std::string& fault);
std::vector<std::string_view> split(std::string_view text, char separator);

// Hands each line of `text` to `read(line, number)`, numbered from 1 as the damage report counts
// them, without its line end: a carriage return before a line feed (a file edited on Windows) is
// dropped too. Every line the player writes ends with a line feed, so a last line without one
// was cut short: it is still read, after that is reported against it. A first line that is the
// file's mark (see profile.h) is the profile's framing, checked by the load, and not handed on.
template <class Read> void read_lines(std::string_view text, const char* file, profile_damage& damage, Read read)
{
    std::size_t number = 0;
    std::size_t first = 0;
    if (text.starts_with(mark_start)) {
        const std::size_t end = text.find('\n');
        first = end == std::string_view::npos ? text.size() : end + 1;
        number = 1;
    }
    for (std::size_t start = first; start < text.size();) {
        std::size_t end = text.find('\n', start);
        ++number;
        if (end == std::string_view::npos) {
            end = text.size();
            damage.add(file, number, "cut short: no line end");
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        read(line, number);
        start = end + 1;
    }
}

// Track ids seen so far, as views of the ids already stored. Open addressing in one array: a
// start fills one with every track's id and looks up every playlist item, and a node per id
// (std::unordered_set) cost an allocation and a cache miss more for each.
class id_set {
public:
    explicit id_set(std::size_t expected);

    struct inserted {
        bool second;
    };
    // Adds `id` (a view that outlives the set) with the caller's `index` for it; `second` is
    // false when it was there already.
    inserted insert(std::string_view id, std::size_t index = 0) { return insert(id, index, hash_of(id)); }
    inserted insert(std::string_view id, std::size_t index, std::size_t hash);
    bool contains(std::string_view id) const noexcept { return index_of(id) != npos; }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The index `id` was inserted with, or npos.
    std::size_t index_of(std::string_view id) const noexcept { return index_of(id, hash_of(id)); }
    std::size_t index_of(std::string_view id, std::size_t hash) const noexcept;

    // A reader that knows an id a little before it inserts it or looks it up asks for its slot
    // early: at a start the table is far larger than the caches, and each slot a wait on memory.
    static std::size_t hash_of(std::string_view id) noexcept;
    void prefetch(std::size_t hash) const noexcept;

private:
    struct slot {
        std::size_t hash = 0;
        const char* data = nullptr;
        std::size_t size = 0;
        std::size_t index = 0;
    };
    // The slot holding `id`, or the empty one where it would go.
    std::size_t find(std::string_view id, std::size_t hash) const noexcept;
    void grow();

    std::vector<slot> m_slots;
    std::size_t m_used = 0;
};

} // namespace profile_text
