/*
 * Connects the module to the host: the exported function stores the host's access object and
 * returns the client, through which the host fetches the service list, moves settings and sets the
 * module's path. The client holds no data itself; the path texts are globals here, so other code
 * can read the file name without it.
 */
#include <string>

#include "host/config_records.h"
#include "host/foobar2000_client.h"
#include "host/module_state.h"
#include "host/service_lookup.h"

#if defined(_WIN32)
#define TUNETRAIL_EXPORT __declspec(dllexport)
#else
#define TUNETRAIL_EXPORT __attribute__((visibility("default")))
#endif

namespace {

std::string g_library_path;
std::string g_file_name;

class client_impl final : public foobar2000_client {
public:
    std::uint32_t get_version() override { return client_version; }
    service_factory_base* get_service_list() override { return service_factory_base::front(); }
    void get_config(stream_writer& out, abort_callback& abort) override
    {
        write_config_records(cfg_var::list_front(), out, abort);
    }
    void set_config(stream_reader& in, abort_callback& abort) override
    {
        read_config_records(cfg_var::list_front(), in, abort);
    }
    void set_library_path(const char* path, const char* name) override
    {
        g_library_path = path;
        g_file_name = name;
    }
    void services_init(bool) override {}
    bool is_debug() override { return false; }
};

client_impl g_client;

} // namespace

// Refers to the live global, so a view of its characters holds only until the host sets the path
// again.
const std::string& module_file_name() noexcept
{
    return g_file_name;
}

extern "C" TUNETRAIL_EXPORT foobar2000_client* foobar2000_get_interface(foobar2000_api* api, void*)
{
    set_service_access(api);
    return &g_client;
}
