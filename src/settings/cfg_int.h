#pragma once

#include <cstdint>

#include "host/cfg_var.h"

// A persisted boolean. Stored as one byte, 0x00 or 0x01; any non-zero first byte reads as true.
template <class T> class cfg_int_t;

template <> class cfg_int_t<bool> final : public cfg_var {
public:
    cfg_int_t(const GUID& guid, bool default_value) noexcept : cfg_var(guid), m_value(default_value) {}

    operator bool() const noexcept { return m_value; }
    bool get() const noexcept { return m_value; }
    cfg_int_t& operator=(bool value) noexcept
    {
        m_value = value;
        return *this;
    }

    void get_data_raw(stream_writer& sink, abort_callback& abort) override;
    // Throws exception_io_data_truncation on an empty payload, leaving the value unchanged.
    void set_data_raw(stream_reader& source, std::size_t size_hint, abort_callback& abort) override;

private:
    bool m_value;
};

using cfg_bool = cfg_int_t<bool>;
