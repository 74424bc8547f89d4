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

// An error's text as the player prints it. The component's exception_win32 says only "Win32
// error": its code is shown in words (see windows_error.h). Any other error is its what().
std::string error_text(const std::exception& error);
// The same as a terminal may receive it: error_text() of exception_win32, printable_message()
// (quoted_text.h) of any other.
std::string printable_error(const std::exception& error);

// A component loaded into the player, reached only through its export and its services.
class component_module {
public:
    // Loads the module file and starts it: open the file, find the export, call it, check the
    // client version, register its services, set its library path, read the stored
    // configuration, run its init hooks, report the services ready. On failure it unloads and
    // throws module_error (a failed init runs no quit hook).
    static std::unique_ptr<component_module> load(
        player_host& host, const std::string& path, const std::vector<std::uint8_t>& stored_config);

    component_module(const component_module&) = delete;
    component_module& operator=(const component_module&) = delete;
    // Runs the quit hooks if init ran and no quit has succeeded yet, unregisters the module's
    // services and unloads it. A module whose quit failed may still have listeners registered
    // with the host: it stays loaded then (for the rest of the process), and so must the host.
    ~component_module();

    // Runs this module's quit hooks, as the host does before it saves and unloads. Throws the
    // error of a failed hook; the module then counts as not quit, and a later call runs the
    // hooks again.
    void quit();
    // Whether the module can be unloaded: its init never ran, or its quit succeeded.
    bool can_unload() const noexcept { return !m_started || m_quit; }
    // The configuration as the client writes it now; it does not depend on quit.
    std::vector<std::uint8_t> write_config();
    void read_config(const std::vector<std::uint8_t>& bytes);

    foobar2000_client& client() noexcept { return *m_client; }
    const std::string& file_name() const noexcept { return m_file_name; }

private:
    enum class hook { init, quit };

    component_module(player_host& host, std::string path, std::string file_name);
    void start(foobar2000_get_interface_fn* get_interface, const std::vector<std::uint8_t>& stored_config);
    void run_hooks(hook which);

    player_host& m_host;
    std::string m_path;
    std::string m_file_name;
    void* m_library = nullptr;
    foobar2000_client* m_client = nullptr;
    // The init hooks have all run.
    bool m_started = false;
    // The quit hooks have all run without an error since.
    bool m_quit = false;
};
