#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/fault_injector.h"
#include "profile/profile.h"
#include "profile/profile_lock.h"
#include "session/ipod_deliveries.h"

class component_module;
class device_manager;
class player_host;
class player_track;
class preferences_window;
struct stored_settings;

// One run of the player: starts the host from a profile folder, loads the module, runs a
// script one command a line, and at the end (or at `quit`) quits the module and saves the
// profile. The configuration saved is the one the client writes, whether or not its quit
// hooks succeeded; a module whose quit failed is never unloaded. Output that scripts rely on goes to `out`; every
// failed line is reported on `err` as "LINE: COMMAND: message" and leaves the player as it was. Main thread only, and
// one session at a time, since the simulated clock is process-wide.
class session {
public:
    struct options {
        std::filesystem::path profile_folder;
        std::string module_path;
        // What start-up does with a profile that cannot be read completely.
        profile::damage_policy damaged = profile::damage_policy::refuse;
        // Whether `err` is a terminal, where a long command may show its progress.
        bool err_is_terminal = false;
        // The script as a message names it.
        std::string script_label = "the script";
        // Why a read of the script failed, in the system's words (empty when that is not known).
        std::function<std::string()> script_failure = nullptr;
        // The program's own session, whose process ends with it: the host's memory is left for
        // the process's end to take back at once, rather than freed piece by piece while the
        // user waits.
        bool host_ends_with_process = false;
        // Whether the profile is only looked at: read without the lock (see read_unlocked), never
        // saved or repaired, and every command that would change it refused. `--read-only` sets
        // it; so does a lock that cannot be taken because the folder cannot be written, with the
        // reason in `read_only_because`.
        bool read_only = false;
        std::string read_only_because = {};
    };

    session(options setup, std::ostream& out, std::ostream& err);
    session(const session&) = delete;
    session& operator=(const session&) = delete;
    ~session();

    // Runs the script; returns 0, or 1 when any line failed, the module did not load or did not
    // start again at a restart, its quit failed, the profile could not be read or saved, the
    // module kept references after its unload, a fault the script armed was not met, the script
    // could not be read, or the output could not be written. The last three end the script, but
    // the module still quits and the profile is still saved. A signal ends the script the same
    // way, and then the status is 128 plus its number.
    //
    // The profile's lock is taken before the script's first byte is read, so that a second
    // player is refused at once whatever its script waits for; `held` is one the caller took
    // already (null: run() takes it).
    int run(std::istream& script, std::unique_ptr<profile_lock> held = nullptr);
    // Where run() asks, before each line, whether a signal asked the player to end: `signal`
    // returns its number, or 0 (see stop_signals.h). Without one, nothing ends the script early.
    void stop_on(std::function<int()> signal) { m_stop_signal = std::move(signal); }

private:
    using arguments = std::vector<std::string>;

    // A fault armed by the `fault` command that has not fired yet.
    struct armed_fault {
        std::uint64_t calls_left = 0;
        fault_injector::fault kind = fault_injector::fault::bad_alloc;
    };
    armed_fault current_fault() const noexcept;

    // Starts a host from the contents and loads the module into it; `fault` goes on counting
    // in the new host, so that a fault armed before a restart can meet the calls of init.
    // The contents are taken apart: their tags move into the library.
    void start(profile_contents contents, const armed_fault& fault);
    // Closes the page and runs the module's quit hooks; returns their error, or empty text.
    std::string quit_module();
    // What the profile keeps of the parts in `parts`, with `config` as the configuration (see
    // written_config). With `move` the library's tags are handed over and the tracks left
    // without any, for a host that is about to go.
    enum class tag_handling { copy, move };
    profile_contents collect(tag_handling tags, profile::file_set parts, std::vector<std::uint8_t> config);
    // The configuration the client writes now, or the one read at start-up when that fails.
    std::vector<std::uint8_t> written_config();
    // The profile's files that a save must write now: those whose parts changed since the start
    // or that a failed save still owes, as the profile needs them (see profile::to_write).
    profile::file_set files_to_save(const std::vector<std::uint8_t>& config) const;
    // What start-up read, for files_to_save to tell a change by.
    void keep_as_saved(const profile_contents& contents);
    // Unloads the module and ends its host, reporting references the module kept; a module
    // whose quit has not succeeded is kept loaded instead (see release_module). With `at_end`
    // and host_ends_with_process, the host is left for the process's end.
    void unload(bool at_end = false);
    // Lets go of the module and the host without a check; a module that cannot be unloaded is
    // kept, with its host, until the process ends.
    void release_module() noexcept;
    void execute(const arguments& tokens);
    // In session_read_only.cpp: whether the command would change the profile, and the profile's
    // contents read without the lock, each file the same before and after the read.
    static bool changes_profile(const arguments& tokens);
    profile_contents read_unlocked();

    // A command of the script: its name, its handler, and how `help` shows it.
    struct command_entry {
        std::string_view name;
        void (session::*run)(const arguments&);
        std::string usage;
        std::string_view effect;
    };
    static const std::vector<command_entry>& commands();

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
    // prefs window: the page in a window of the system, until the user closes it.
    void window_command();
    void components_command(const arguments& args);
    void fault_command(const arguments& args);
    void echo_command(const arguments& args);
    void library_command(const arguments& args);
    // `library scan FOLDER [THREADS]`, in library_scan.cpp.
    void scan_command(const arguments& args);
    // `library [TEXT]`, `library list [TEXT]`, `library gone [FOLDER]` and `library drop-gone
    // [FOLDER]`, in session_library.cpp: every form of `library` but `library scan`.
    void list_library(const arguments& args);
    void export_command(const arguments& args);
    void playlists_command(const arguments& args);
    void help_command(const arguments& args);
    // `device ipod FOLDER`, in ipod_import.cpp.
    void ipod_command(const std::string& folder);
    // `device waiting`, in ipod_import.cpp: the iPod plays that wait for a library track.
    void device_waiting();
    // `device list`: the iPods the profile knows.
    void device_list();
    // Why a flush with the settings of now would drop what it takes, or empty text.
    std::string why_flush_drops();
    // After a command that may have flushed the component's queue: with the queue empty (or
    // `queue_emptied`, after a quit that succeeded), the iPod plays in flight were taken, and
    // are delivered or, dropped by the settings, reported on `out` after `prefix`.
    void settle_ipod_plays(std::ostream& out, std::string_view prefix, bool queue_emptied = false);
    // Runs a playback command, whose flush may take the iPod plays in flight.
    template <class Action> void flushing(Action action);

    stored_settings current_settings();
    // A playlist named in a command: "[N]" is the one at index N from 0, any other text the first
    // playlist of that name.
    std::uint32_t playlist_index(const std::string& reference) const;
    // ": REASON" for a failed read of the script, or nothing when its reason is not known.
    std::string script_failure() const;
    // Flushes the output; true, with one report on `err`, once it could not be written. `line`
    // is the script line just run, 0 for the end of the session.
    bool output_failed(std::size_t line);
    void require_page_closed() const;
    // The device plays waiting, as the preferences page shows them when it opens.
    std::uint64_t queued_device_plays();
    // After a quit that failed: says how many device plays are lost with the module's queue.
    void report_lost_device_plays();
    // Saves, reporting a failure.
    void save_profile(const profile_contents& contents, profile::file_set which);
    int stop_signal() const;

    options m_options;
    std::function<int()> m_stop_signal;
    std::ostream& m_out;
    std::ostream& m_err;
    profile m_profile;
    // Declared in start-up order, so that they are destroyed in the order a host shuts down.
    std::unique_ptr<player_host> m_host;
    std::unique_ptr<component_module> m_module;
    std::unique_ptr<device_manager> m_devices;
    std::unique_ptr<preferences_window> m_page;
    std::vector<std::uint8_t> m_loaded_config;
    // What the iPod import remembers, saved with the profile, and its plays in flight.
    ipod_deliveries m_ipods;
    // Why a flush that came while the page was open dropped its plays (empty: it wrote them),
    // until the page closes and the count shows whether it came.
    std::optional<std::string> m_unsettled_flush;
    // What a restart could not save, kept for the end of the session when its new start failed
    // too: nothing else holds the session's work then.
    std::optional<profile_contents> m_unsaved;
    // The profile as start-up read it (the library as its change counts then): a save writes
    // only the files whose parts differ. The playlists are kept as their tracks and selection.
    struct saved_playlist {
        std::string name;
        std::vector<std::pair<const player_track*, bool>> items;
    };
    std::uint64_t m_saved_library_changes = 0;
    std::uint64_t m_saved_library_renames = 0;
    std::vector<saved_playlist> m_saved_playlists;
    std::vector<profile_contents::device_mark> m_saved_devices;
    // Files a save that failed did not write, which the next save still owes.
    profile::file_set m_owed;
    bool m_quit = false;
    bool m_failed = false;
    bool m_output_failed = false;
    // The line being run, and the line of the latest `fault` command.
    std::size_t m_line = 0;
    std::size_t m_fault_line = 0;
};
