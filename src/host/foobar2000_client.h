#pragma once

#include <cstdint>

#include "host/abort_callback.h"
#include "host/foobar2000_api.h"
#include "host/service_factory_base.h"
#include "host/stream_reader.h"
#include "host/stream_writer.h"

// What the module's export returns: one object owned by the module, alive while it is loaded,
// never freed by the host. The host calls these by position, on its main thread, one at a time.
class foobar2000_client {
public:
    static constexpr std::uint32_t client_version = 77;

    // The client interface version this module was built for. Does not throw.
    virtual std::uint32_t get_version() = 0;
    // The first record of the module's service list (null when it registers none). The records
    // belong to the module and live while it is loaded. Does not throw.
    virtual service_factory_base* get_service_list() = 0;
    // Writes every registered setting as a record: GUID, 32-bit length, payload. The streams
    // are the host's, borrowed for the call. Errors of `out` pass to the caller; the records
    // written before one stay written.
    virtual void get_config(stream_writer& out, abort_callback& abort) = 0;
    // Reads records until fewer than 16 bytes remain; unknown and malformed records are
    // skipped, so no stored bytes make this fail. Errors of `in` itself and std::bad_alloc
    // pass to the caller, leaving the settings read before them.
    virtual void set_config(stream_reader& in, abort_callback& abort) = 0;
    // The module's full path and file name, zero-terminated UTF-8, both copied; a later call
    // replaces them. May throw std::bad_alloc.
    virtual void set_library_path(const char* path, const char* name) = 0;
    // Tells the module that the host's services are ready (or not). Does not throw.
    virtual void services_init(bool ready) = 0;
    // True for a debug build of the module. Does not throw.
    virtual bool is_debug() = 0;

protected:
    ~foobar2000_client() = default;
};

// The module's only export. `api` is the host's access object, borrowed for as long as the
// module is loaded; a later call replaces it. `module_handle` is not used. Returns the same
// client object on every call, never null, and does not throw. Main thread only.
extern "C" {
using foobar2000_get_interface_fn = foobar2000_client*(foobar2000_api* api, void* module_handle);
}
inline constexpr const char* foobar2000_get_interface_name = "foobar2000_get_interface";
