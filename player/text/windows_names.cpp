#include "text/windows_names.h"

#include <array>
#include <vector>

#include "text/quoted_text.h"

namespace windows_names {

namespace {

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Folds ASCII letters only, which is enough for the device names and "UNC" it is compared with.
bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

// The port number of COMn and LPTn: a digit, or the superscript one, two or three, which
// Windows takes for the same ports.
bool is_port_number(std::string_view text)
{
    if (text.size() == 1)
        return text[0] >= '0' && text[0] <= '9';
    return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
}

// A device whatever follows its name's first dot: "nul", "Con.m3u", "com1 .txt", "LPT³.txt".
bool is_device(std::string_view name)
{
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view device : plain) {
        if (same_letters(base, device))
            return true;
    }
    return base.size() >= 4 && (same_letters(base.substr(0, 3), "COM") || same_letters(base.substr(0, 3), "LPT"))
        && is_port_number(base.substr(3));
}

// The length of a UTF-8 name in UTF-16 units, which Windows counts: two for a character past
// U+FFFF (a four-byte sequence), else one.
std::size_t utf16_length(std::string_view name)
{
    std::size_t units = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The longest name of a file or folder, in UTF-16 units.
constexpr std::size_t longest_name = 255;

// `literal`: after "\\?\", where Windows takes each name as it stands: "/" is no separator
// there, and "." and ".." are names, not steps.
std::optional<std::string> component_refusal(std::string_view name, bool literal)
{
    if (literal && (name.empty() || name == "." || name == ".."))
        return "after \\\\?\\ Windows takes the name " + quote_text(name) + " as it stands, and refuses it";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20)
            return "the name " + quote_text(name) + " holds a control character, which Windows refuses";
        if (std::string_view(literal ? "<>:\"|?*/" : "<>:\"|?*").find(c) != std::string_view::npos)
            return "the name " + quote_text(name) + " holds " + quote_text(std::string(1, c))
                + (c == ':' ? ", which Windows takes for a stream of another file"
                            : ", which Windows refuses in names");
    }
    if (name.back() == '.' || name.back() == ' ')
        return "the name " + quote_text(name) + " ends in a " + (name.back() == '.' ? "dot" : "space")
            + ", which Windows drops";
    if (is_device(name))
        return "the name " + quote_text(name) + " is a device on Windows, not a file";
    // Windows says only that such a file is not found.
    if (utf16_length(name) > longest_name)
        return "the name " + quote_text(name) + " is longer than the " + std::to_string(longest_name)
            + " characters Windows allows in a name";
    return std::nullopt;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool starts_long(std::string_view path)
{
    return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '?'
        && is_separator(path[3]);
}

// The length of what stands before the first component: "\\?\", "\\?\UNC\server\share",
// "\\server\share", "C:".
std::size_t root_length(std::string_view path)
{
    std::size_t at = 0;
    bool share = false;
    if (starts_long(path)) {
        at = 4;
        // "UNC" counts only with a separator after it; otherwise it is an ordinary first component
        // behind the prefix.
        if (path.size() >= at + 4 && same_letters(path.substr(at, 3), "UNC") && is_separator(path[at + 3])) {
            at += 4;
            share = true;
        }
    } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        at = 2;
        share = true;
    }
    if (share) {
        // The server and the share, each up to its separator.
        for (int part = 0; part < 2; ++part) {
            while (at < path.size() && !is_separator(path[at]))
                ++at;
            if (part == 0 && at < path.size())
                ++at;
        }
        // For "\\server\share\a" the scan starts at 2, passes the separator at 8 and stops at 14,
        // the separator before "a".
        return at;
    }
    // Skipping the drive here keeps its colon away from component_refusal. This serves "C:" at the
    // front as well as behind "\\?\", where the result is 6.
    if (path.size() >= at + 2 && is_letter(path[at]) && path[at + 1] == ':')
        at += 2;
    return at;
}

} // namespace

std::string long_form(std::string_view absolute)
{
    std::string prefix;
    std::size_t root = 0;
    if (starts_long(absolute)) {
        return std::string(absolute);
    } else if (absolute.size() >= 3 && is_letter(absolute[0]) && absolute[1] == ':' && is_separator(absolute[2])) {
        prefix = "\\\\?\\" + std::string(absolute.substr(0, 2));
        root = 2;
    } else if (absolute.size() >= 3 && is_separator(absolute[0]) && is_separator(absolute[1])
        && !is_separator(absolute[2])) {
        prefix = "\\\\?\\UNC";
        // Starts at the second separator, which yields one empty name that the loop drops. The
        // server and the share then become the first two names.
        root = 1;
    } else {
        return std::string(absolute);
    }
    std::vector<std::string_view> names;
    for (std::size_t at = root; at < absolute.size();) {
        std::size_t end = at;
        while (end < absolute.size() && !is_separator(absolute[end]))
            ++end;
        const std::string_view name = absolute.substr(at, end - at);
        // "C:\a\..\..\b" adds "a", removes it, ignores the second "..", and ends as "\\?\C:\b".
        // For a share the first two names stay, whatever follows.
        if (name == "..") {
            // Never above the drive or the share: the system does not go there either.
            if (names.size() > (prefix.ends_with("UNC") ? 2u : 0u))
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        at = end + 1;
    }
    std::string form = prefix;
    for (std::string_view name : names) {
        form += '\\';
        form.append(name);
    }
    // A bare drive needs its backslash to mean the root directory, and a separator at the end of
    // the input is kept.
    if (names.empty() || is_separator(absolute.back()))
        form += '\\';
    return form;
}

std::optional<std::string> refusal(std::string_view utf8_path)
{
    if (utf8_path.empty())
        return "an empty path names no file";
    if (!is_valid_utf8(utf8_path))
        return "the path is not UTF-8, so it names no Windows file";
    if (utf8_path.size() >= 4 && is_separator(utf8_path[0]) && is_separator(utf8_path[1]) && utf8_path[2] == '.'
        && is_separator(utf8_path[3]))
        return "the path begins with \\\\.\\, which names a device, not a file";
    // After "\\?\" only a backslash separates names.
    const bool literal = starts_long(utf8_path);
    const auto separates = [literal](char c) { return literal ? c == '\\' : is_separator(c); };
    std::size_t at = root_length(utf8_path);
    if (at < utf8_path.size() && at > 0 && separates(utf8_path[at]))
        ++at;
    while (at < utf8_path.size()) {
        std::size_t end = at;
        while (end < utf8_path.size() && !separates(utf8_path[end]))
            ++end;
        const std::string_view name = utf8_path.substr(at, end - at);
        // A separator at the end names the folder before it.
        const bool last_and_empty = name.empty() && end == utf8_path.size();
        if (literal ? !last_and_empty : !name.empty() && name != "." && name != "..") {
            if (std::optional<std::string> reason = component_refusal(name, literal))
                return reason;
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string plain_form(std::string_view path)
{
    if (!starts_long(path))
        return std::string(path);
    const std::string_view rest = path.substr(4);
    if (rest.size() >= 4 && same_letters(rest.substr(0, 3), "UNC") && rest[3] == '\\')
        return "\\\\" + std::string(rest.substr(4));
    if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':' && (rest.size() == 2 || rest[2] == '\\'))
        return std::string(rest);
    return std::string(path);
}

} // namespace windows_names
