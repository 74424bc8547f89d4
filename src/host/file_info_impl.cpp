/*
 * Stores a track's tags in slots that outlive a reset. Counters mark the slots in use, so lookups
 * must stop at the counter and not at the vector's size.
 */
#include "host/file_info_impl.h"

#include <cstring>

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `b` is `b_length` bytes long; comparing the lengths first rejects most names at once.
bool ascii_iequal(const std::string& a, const char* b, std::size_t b_length)
{
    if (a.size() != b_length)
        return false;
    for (std::size_t i = 0; i < b_length; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::size_t file_info_impl::meta_find(const char* name) const
{
    const std::size_t length = std::strlen(name);
    for (std::size_t i = 0; i < m_used; ++i) {
        if (ascii_iequal(m_fields[i].name, name, length))
            return i;
    }
    return npos;
}

void file_info_impl::reset()
{
    // A reused field slot gets a new name but keeps its count, so without this old values would
    // appear under the new name.
    for (std::size_t i = 0; i < m_used; ++i)
        m_fields[i].value_count = 0;
    m_used = 0;
    m_length = 0;
}

std::size_t file_info_impl::add_field(const char* name)
{
    std::size_t index = meta_find(name);
    if (index == npos) {
        if (m_used == m_fields.size())
            m_fields.emplace_back();
        m_fields[m_used].name = name;
        // Counted only once the name is stored, so a failed allocation adds no field.
        index = m_used++;
    }
    return index;
}

void file_info_impl::meta_add(const char* name, const char* value)
{
    meta_field& field = m_fields[add_field(name)];
    // With three strings kept from before a reset, the first three values overwrite them and the
    // fourth grows the vector.
    if (field.value_count < field.values.size())
        field.values[field.value_count].assign(value);
    else
        field.values.emplace_back(value);
    ++field.value_count;
}
