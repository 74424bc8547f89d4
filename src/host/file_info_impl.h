#pragma once

#include <string>
#include <vector>

#include "host/file_info.h"

// The component's own info object, handed to the host to be filled.
class file_info_impl final : public file_info {
public:
    std::size_t meta_find(const char* name) const override;
    std::size_t meta_get_count() const override { return m_used; }
    const char* meta_enum_name(std::size_t field) const override { return m_fields[field].name.c_str(); }
    std::size_t meta_enum_value_count(std::size_t field) const override { return m_fields[field].value_count; }
    const char* meta_enum_value(std::size_t field, std::size_t value) const override
    {
        return m_fields[field].values[value].c_str();
    }

    void reset() override;
    void meta_add(const char* name, const char* value) override;
    void meta_add_field(const char* name) override { add_field(name); }
    void set_length(double seconds) override { m_length = seconds; }
    double get_length() const override { return m_length; }

private:
    std::size_t add_field(const char* name);

    struct meta_field {
        std::string name;
        // The first value_count entries are the values; the rest keep their storage for reuse.
        std::vector<std::string> values;
        std::size_t value_count = 0;
    };
    // Kept across reset() so that refilling one object, as a library scan does for every
    // track, reuses its storage instead of allocating each value anew.
    std::vector<meta_field> m_fields;
    std::size_t m_used = 0;
    double m_length = 0;
};
