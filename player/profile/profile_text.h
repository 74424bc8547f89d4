#pragma once

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// The text files' common forms: the escapes of a field, the split of a line into fields and of
// a file into lines. Used by the profile's readers and writers only.
namespace profile_text {

std::string escape(std::string_view text);
std::optional<std::string> unescape(std::string_view text, std::string& fault);
std::string fault_suffix(const std::string& fault);
std::vector<std::string_view> split(std::string_view text, char separator);
std::vector<std::string_view> lines_of(std::string_view text);
bool cut_short(std::string_view text);

// Track ids seen so far, as views of the ids already stored. Its nodes come from one arena,
// not from the heap between the tracks' own allocations: a million nodes freed there would
// leave a million holes that the tracks made later do not fit.
class id_set {
public:
    explicit id_set(std::size_t expected) { m_ids.reserve(expected); }
    bool insert(std::string_view id) { return m_ids.insert(id).second; }
    bool contains(std::string_view id) const { return m_ids.count(id) != 0; }

private:
    std::pmr::monotonic_buffer_resource m_arena;
    std::pmr::unordered_set<std::string_view> m_ids{&m_arena};
};

} // namespace profile_text
