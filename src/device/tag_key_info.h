#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/file_info.h"

// The five fields that identify a track across a device and the library, in the order in
// which they are compared.
inline constexpr std::array<const char*, 5> tag_key_fields = {"TITLE", "ARTIST", "ALBUM", "TRACKNUMBER", "DISCNUMBER"};

// An info object for matching: as the host fills it, it keeps the first value of each of the
// five key fields and drops every other field and value. Reading a track into it costs a copy
// of five short strings instead of the whole tag set, and after the first few tracks no
// allocation at all, since each slot keeps its storage across reset().
//
// Seen through file_info it holds only the key fields that the host added, in the order they
// came, each with at most one value.
class tag_key_info final : public file_info {
public:
    std::size_t meta_find(const char* name) const override;
    std::size_t meta_get_count() const override { return m_present; }
    const char* meta_enum_name(std::size_t field) const override { return tag_key_fields[m_order[field]]; }
    std::size_t meta_enum_value_count(std::size_t field) const override { return m_has_value[m_order[field]] ? 1 : 0; }
    const char* meta_enum_value(std::size_t field, std::size_t) const override
    {
        return m_values[m_order[field]].c_str();
    }

    void reset() override;
    void meta_add(const char* name, const char* value) override;
    void meta_add_field(const char* name) override { present_slot(name); }
    void set_length(double seconds) override { m_length = seconds; }
    double get_length() const override { return m_length; }

    // True when every key field has a value.
    bool complete() const noexcept { return m_values_held == tag_key_fields.size(); }
    // The first value of key field `slot` (an index into tag_key_fields); empty when it has none.
    std::string_view value(std::size_t slot) const noexcept
    {
        return m_has_value[slot] ? std::string_view(m_values[slot]) : std::string_view();
    }

private:
    static constexpr std::size_t no_slot = tag_key_fields.size();

    // The slot of `name` among the key fields, marked present; no_slot for any other field.
    std::size_t present_slot(const char* name);

    std::array<std::string, tag_key_fields.size()> m_values;
    std::array<bool, tag_key_fields.size()> m_has_value{};
    std::array<bool, tag_key_fields.size()> m_present_slot{};
    // Slots in the order the host added them, for the positions that file_info exposes.
    std::array<std::size_t, tag_key_fields.size()> m_order{};
    std::size_t m_present = 0;
    std::size_t m_values_held = 0;
    double m_length = 0;
};
