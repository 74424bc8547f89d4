#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/foobar2000_client.h"

class player_host;

// A loading step failed; the message names the file and the step.
class module_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A component loaded into the player, reached only through its export and its services.
class component_module {
public:
    // Loads the module file and starts it: open the file, find the export, call it, check the
    // client version, register its services, set its library path, read the stored
    // configuration, run its init hooks. On failure it unloads and throws module_error.
    static std::unique_ptr<component_module> load(player_host& host, const std::string& path,
        const std::vector<std::uint8_t>& stored_config);
    // The same steps for a component linked into this program (tests), given its export.
    static std::unique_ptr<component_module> attach(player_host& host, foobar2000_get_interface_fn* get_interface,
        const std::string& file_name, const std::vector<std::uint8_t>& stored_config);

    component_module(const component_module&) = delete;
    component_module& operator=(const component_module&) = delete;
    // Unregisters the services and unloads the module (without running quit).
    ~component_module();

    // Runs the quit hooks and collects the configuration, as the host does at shut-down.
    std::vector<std::uint8_t> quit();
    // The configuration as the client writes it now.
    std::vector<std::uint8_t> write_config();
    void read_config(const std::vector<std::uint8_t>& bytes);

    foobar2000_client& client() noexcept { return *m_client; }
    const std::string& file_name() const noexcept { return m_file_name; }

private:
    component_module(player_host& host, std::string path, std::string file_name);
    void start(foobar2000_get_interface_fn* get_interface, const std::vector<std::uint8_t>& stored_config);
    void run_init_quit(bool init);

    player_host& m_host;
    std::string m_path;
    std::string m_file_name;
    void* m_library = nullptr;
    foobar2000_client* m_client = nullptr;
    bool m_quit = false;
};
