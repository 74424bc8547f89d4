#pragma once

#include <cstddef>

#include "host/guid.h"
#include "host/stream_reader.h"
#include "host/stream_writer.h"

// Turns stored bytes back into a setting's value. Called by the module's client object while
// the host hands back its configuration, on the main thread.
class cfg_var_reader {
public:
    // `source`, borrowed for the call, holds exactly the stored payload and ends with it;
    // `size_hint` is advisory. A payload the variable cannot use makes it throw exception_io_data
    // (or a kind of it) and keep its value; the caller skips that record. Bytes left unread are
    // skipped too.
    virtual void set_data_raw(stream_reader& source, std::size_t size_hint, abort_callback& abort) = 0;

protected:
    ~cfg_var_reader() = default;
};

// Turns a setting's value into bytes for the host's store. Called by the module's client
// object while the host saves its configuration, on the main thread.
class cfg_var_writer {
public:
    // Writes the whole payload to `sink`, borrowed for the call; the value is unchanged. Errors
    // of the sink pass to the caller.
    virtual void get_data_raw(stream_writer& sink, abort_callback& abort) = 0;

protected:
    ~cfg_var_writer() = default;
};

// A persisted variable: reader and writer under one GUID. Each one links itself at the front
// of the module's list when it is constructed and stays there while the module is loaded, so
// it must have static storage duration; the list does not own it. Construction and the list
// are not thread-safe: they run during the module's static initialisation, which the loader
// serialises.
class cfg_var : public cfg_var_reader, public cfg_var_writer {
public:
    cfg_var(const cfg_var&) = delete;
    cfg_var& operator=(const cfg_var&) = delete;

    // The key of its stored record; fixed for the variable's life.
    const GUID& get_guid() const noexcept { return m_guid; }
    // The variable registered just before this one, or null at the end of the list.
    cfg_var* get_next() const noexcept { return m_next; }

    // The most recently registered variable, or null.
    static cfg_var* list_front() noexcept { return s_list; }

protected:
    explicit cfg_var(const GUID& guid) noexcept : m_guid(guid), m_next(s_list) { s_list = this; }
    // Never unlinks: every variable lives until the module is unloaded, list and all.
    ~cfg_var() = default;

private:
    GUID m_guid;
    cfg_var* m_next;
    // Constant-initialised, so it is valid before any variable's dynamic initialisation.
    static inline cfg_var* s_list = nullptr;
};
