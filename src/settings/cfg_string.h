/*
 * Keeps a text setting in memory, hands it out without copying and saves or loads it through the
 * two raw data methods.
 */
#pragma once

#include <string>
#include <string_view>

#include "host/cfg_var.h"

// A persisted UTF-8 text. Stored as its bytes alone: no terminator, no length.
class cfg_string final : public cfg_var {
public:
    // The default must not be null, since a std::string is built from it.
    cfg_string(const GUID& guid, const char* default_value) : cfg_var(guid), m_value(default_value) {}

    // This pointer, like the view below, is valid only until the setting is next assigned or
    // loaded.
    const char* get_ptr() const noexcept { return m_value.c_str(); }
    std::size_t length() const noexcept { return m_value.size(); }
    std::string_view view() const noexcept { return m_value; }
    cfg_string& operator=(std::string_view value)
    {
        m_value.assign(value);
        return *this;
    }

    void get_data_raw(stream_writer& sink, abort_callback& abort) override;
    void set_data_raw(stream_reader& source, std::size_t size_hint, abort_callback& abort) override;

private:
    std::string m_value;
};
