/*
 * Maps field names, ignoring ASCII case, to fixed slots and keeps values and arrival order by
 * slot. Adding a name first marks its slot present, then stores a value if the slot has none.
 * Lookups return a position in arrival order, not a slot.
 */
#include "device/tag_key_info.h"

namespace {

char ascii_lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `name` equals the upper-case `field` with ASCII letters folded.
bool is_field(const char* name, const char* field) noexcept
{
    std::size_t i = 0;
    // A name shorter than the field differs at its own terminator, so nothing past its end is
    // read.
    for (; field[i] != '\0'; ++i) {
        if (ascii_lower(name[i]) != ascii_lower(field[i]))
            return false;
    }
    return name[i] == '\0';
}

// A host adds a dozen or more fields per track; the first letter settles most of them.
std::size_t slot_of(const char* name) noexcept
{
    switch (ascii_lower(name[0])) {
    case 't':
        return is_field(name, tag_key_fields[0]) ? 0 : is_field(name, tag_key_fields[3]) ? 3 : tag_key_fields.size();
    case 'a':
        return is_field(name, tag_key_fields[1]) ? 1 : is_field(name, tag_key_fields[2]) ? 2 : tag_key_fields.size();
    case 'd':
        return is_field(name, tag_key_fields[4]) ? 4 : tag_key_fields.size();
    default:
        return tag_key_fields.size();
    }
}

} // namespace

std::size_t tag_key_info::meta_find(const char* name) const
{
    const std::size_t slot = slot_of(name);
    // An unknown name gets slot 5, which m_order never holds, so it ends at npos.
    for (std::size_t i = 0; i < m_present; ++i) {
        if (m_order[i] == slot)
            return i;
    }
    return npos;
}

void tag_key_info::reset()
{
    // Old strings and m_order entries stay behind, hidden by the cleared flags and m_present.
    m_has_value = {};
    m_present_slot = {};
    m_present = 0;
    m_values_held = 0;
    m_length = 0;
}

std::size_t tag_key_info::present_slot(const char* name)
{
    const std::size_t slot = slot_of(name);
    // Each slot enters m_order once, so m_present cannot exceed 5.
    if (slot != no_slot && !m_present_slot[slot]) {
        m_present_slot[slot] = true;
        m_order[m_present++] = slot;
    }
    return slot;
}

void tag_key_info::meta_add(const char* name, const char* value)
{
    const std::size_t slot = present_slot(name);
    // A second ARTIST value stops here, so m_values_held counts filled slots, as complete() needs.
    if (slot == no_slot || m_has_value[slot])
        return;
    m_values[slot].assign(value);
    m_has_value[slot] = true;
    ++m_values_held;
}
