#pragma once

#include <cstddef>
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

// Track ids seen so far, as views of the ids already stored.
using id_set = std::unordered_set<std::string_view>;

} // namespace profile_text
