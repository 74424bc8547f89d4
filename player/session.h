#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "profile.h"

class component_module;
class device_manager;
class player_host;
class preferences_window;
struct stored_settings;

// One run of the player: starts the host from a profile folder, loads the module, runs a
// script one command a line, and at the end (or at `quit`) quits the module and saves the
// profile. Output that scripts rely on goes to `out`; every failed line is reported on `err`
// as "LINE: COMMAND: message" and leaves the player as it was. Main thread only, and one
// session at a time, since the simulated clock is process-wide.
class session {
public:
    struct options {
        std::filesystem::path profile_folder;
        std::string module_path;
    };

    session(options setup, std::ostream& out, std::ostream& err);
    session(const session&) = delete;
    session& operator=(const session&) = delete;
    ~session();

    // Runs the script; returns 0, or 1 when any line failed, the module did not load, the
    // profile could not be read or saved, or the module kept references after its unload.
    int run(std::istream& script);

private:
    using arguments = std::vector<std::string>;

    // Takes the contents apart: their tags move into the library.
    void start(profile_contents contents);
    profile_contents stop();
    void execute(const arguments& tokens);

    void track_command(const arguments& args);
    void playlist_command(const arguments& args);
    void play_command(const arguments& args);
    void wait_command(const arguments& args);
    void stop_command(const arguments& args);
    void show_command(const arguments& args);
    void pending_command(const arguments& args);
    void set_command(const arguments& args);
    void device_command(const arguments& args);
    void restart_command(const arguments& args);
    void quit_command(const arguments& args);
    void settings_command(const arguments& args);
    void prefs_command(const arguments& args);
    void components_command(const arguments& args);
    void echo_command(const arguments& args);

    stored_settings current_settings();
    std::uint32_t playlist_index(const std::string& name) const;
    void require_page_closed() const;

    options m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    profile m_profile;
    // Declared in start-up order, so that they are destroyed in the order a host shuts down.
    std::unique_ptr<player_host> m_host;
    std::unique_ptr<component_module> m_module;
    std::unique_ptr<device_manager> m_devices;
    std::unique_ptr<preferences_window> m_page;
    std::vector<std::uint8_t> m_loaded_config;
    bool m_quit = false;
    bool m_failed = false;
};
