#pragma once

#include <cstdint>

#include "host/abort_callback.h"
#include "host/service_access.h"
#include "host/service_factory_base.h"
#include "host/stream_reader.h"
#include "host/stream_writer.h"

// What the module's export returns. The host calls these by position, on its main thread.
class foobar2000_client {
public:
    static constexpr std::uint32_t client_version = 77;

    virtual std::uint32_t get_version() = 0;
    // The first record of the module's service list.
    virtual service_factory_base* get_service_list() = 0;
    // Writes every registered setting as a record: GUID, 32-bit length, payload.
    virtual void get_config(stream_writer& out, abort_callback& abort) = 0;
    // Reads records until fewer than 16 bytes remain; unknown and malformed records are skipped.
    virtual void set_config(stream_reader& in, abort_callback& abort) = 0;
    // Both texts are zero-terminated UTF-8 and copied.
    virtual void set_library_path(const char* path, const char* name) = 0;
    virtual void services_init(bool ready) = 0;
    virtual bool is_debug() = 0;

protected:
    ~foobar2000_client() = default;
};

// The module's only export.
extern "C" {
using foobar2000_get_interface_fn = foobar2000_client*(foobar2000_api* api, void* module_handle);
}
inline constexpr const char* foobar2000_get_interface_name = "foobar2000_get_interface";
