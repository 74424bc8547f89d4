#include "host/file_info_impl.h"

namespace {

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequal(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == '\0' || ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return b[i] == '\0';
}

} // namespace

std::size_t file_info_impl::meta_find(const char* name) const
{
    for (std::size_t i = 0; i < m_used; ++i) {
        if (ascii_iequal(m_fields[i].name, name))
            return i;
    }
    return npos;
}

void file_info_impl::reset()
{
    for (std::size_t i = 0; i < m_used; ++i)
        m_fields[i].values.clear();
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
        index = m_used++;
    }
    return index;
}

void file_info_impl::meta_add(const char* name, const char* value)
{
    m_fields[add_field(name)].values.emplace_back(value);
}
