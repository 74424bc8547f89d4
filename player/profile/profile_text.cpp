#include "profile/profile_text.h"

#include <cstring>
#include <functional>

#include "text/quoted_text.h"

namespace profile_text {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

} // namespace

const char* escape_of(unsigned char c, char (&buffer)[4]) noexcept
{
    switch (c) {
    case '\\':
        return "\\\\";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    default:
        buffer[0] = '\\';
        buffer[1] = 'x';
        buffer[2] = hex_digits[c >> 4];
        buffer[3] = hex_digits[c & 0xF];
        return nullptr;
    }
}

namespace {

} // namespace

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    escape_into(text, [&](std::string_view piece) { out += piece; });
    return out;
}

namespace {

// The byte a \xNN escape stands for, as the writer writes it: upper-case digits, a control
// byte that has no escape of its own.
std::optional<char> hex_escape(std::string_view digits)
{
    const auto value = [](char d) -> int {
        const char* found = std::strchr(hex_digits, d);
        return d != '\0' && found ? static_cast<int>(found - hex_digits) : -1;
    };
    if (digits.size() < 2 || value(digits[0]) < 0 || value(digits[1]) < 0)
        return std::nullopt;
    const auto c = static_cast<unsigned char>(value(digits[0]) << 4 | value(digits[1]));
    if (!is_control(c) || c == '\t' || c == '\n' || c == '\r')
        return std::nullopt;
    return static_cast<char>(c);
}

} // namespace

// The field's text, or nullopt for a bad escape or a raw control byte, which the writer never
// writes (a stray carriage return, a zero byte); `fault` then names the control byte.
std::optional<std::string> unescape(std::string_view text, std::string& fault)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain bytes go over in runs: most fields hold no escape at all.
        std::size_t plain = i;
        while (plain < text.size() && !needs_escape(static_cast<unsigned char>(text[plain])))
            ++plain;
        out.append(text.data() + i, plain - i);
        if ((i = plain) == text.size())
            break;
        if (is_control(static_cast<unsigned char>(text[i]))) {
            fault = "raw control byte " + quote_text(text.substr(i, 1));
            return std::nullopt;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x':
            if (const std::optional<char> c = hex_escape(text.substr(i + 1))) {
                out += *c;
                i += 2;
                break;
            }
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// What follows a damage message for a field that unescape refused.
std::string fault_suffix(const std::string& fault)
{
    return fault.empty() ? std::string() : ": " + fault;
}

namespace {

// A power of two at least twice `count`, so that probes stay short.
std::size_t slots_for(std::size_t count)
{
    std::size_t slots = 16;
    while (slots < count * 2)
        slots *= 2;
    return slots;
}

} // namespace

id_set::id_set(std::size_t expected) : m_slots(slots_for(expected)) {}

std::size_t id_set::find(std::string_view id, std::size_t hash) const noexcept
{
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const slot& here = m_slots[at];
        if (!here.data || (here.hash == hash && std::string_view(here.data, here.size) == id))
            return at;
    }
}

void id_set::grow()
{
    std::vector<slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    for (const slot& taken : old) {
        if (taken.data)
            m_slots[find({taken.data, taken.size}, taken.hash)] = taken;
    }
}

id_set::inserted id_set::insert(std::string_view id, std::size_t index, std::size_t hash)
{
    if ((m_used + 1) * 2 > m_slots.size())
        grow();
    slot& here = m_slots[find(id, hash)];
    if (here.data)
        return {false};
    // An empty id still needs a non-null pointer to mark its slot taken.
    here = {hash, id.data() ? id.data() : "", id.size(), index};
    ++m_used;
    return {true};
}

std::size_t id_set::index_of(std::string_view id, std::size_t hash) const noexcept
{
    const slot& here = m_slots[find(id, hash)];
    return here.data ? here.index : npos;
}

std::size_t id_set::hash_of(std::string_view id) noexcept
{
    return std::hash<std::string_view>{}(id);
}

void id_set::prefetch(std::size_t hash) const noexcept
{
    __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace profile_text
