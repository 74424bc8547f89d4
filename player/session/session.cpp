// The session's run loop and dispatcher, and the commands that act on the session itself:
// quit, components, fault, echo, help. The command groups are in session_*.cpp.
#include "session/session.h"

#include <algorithm>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>

#include "services/component_module.h"
#include "services/device_manager.h"
#include "host/componentversion.h"
#include "host/pfc_string.h"
#include "services/player_host.h"
#include "window/page_controls.h"
#include "window/preferences_window.h"
#include "profile/profile_lock.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "services/simulated_clock.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "session/stop_signals.h"

using session_commands::expect_count;
using session_commands::fail;

namespace {

// The command's word as a failed line's report shows it: a word of lower-case letters (every
// command's name) as it is, anything else quoted, since it is the script's bytes.
std::string command_label(const std::string& command)
{
    constexpr std::size_t longest_name = 16;
    const bool plain = !command.empty() && command.size() <= longest_name
        && std::all_of(command.begin(), command.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return plain ? command : quote_text(command);
}

} // namespace

session::session(options setup, std::ostream& out, std::ostream& err)
    : m_options(std::move(setup)), m_out(out), m_err(err), m_profile(m_options.profile_folder)
{
}

session::~session()
{
    // A session left by an exception still quits and unloads the module before its host goes.
    m_page.reset();
    if (m_module && !m_module->can_unload())
        quit_module();
    release_module();
}

session::armed_fault session::current_fault() const noexcept
{
    if (!m_host)
        return {};
    return {m_host->faults().calls_until_fault(), m_host->faults().kind()};
}

std::string session::quit_module()
{
    m_page.reset();
    try {
        m_module->quit();
    } catch (const std::exception& e) {
        return error_text(e);
    }
    return {};
}

int session::stop_signal() const
{
    return m_stop_signal ? m_stop_signal() : 0;
}

int session::run(std::istream& script, std::unique_ptr<profile_lock> held)
{
    // A signal before the session began: nothing was read or written, and nothing needs to be.
    if (const int signal = stop_signal(); signal != 0) {
        m_err << "tunetrail-player: " << stop_signals::name(signal) << " before the session began; nothing was run\n";
        return 128 + signal;
    }
    simulated_clock::set(simulated_clock::start_time);
    // Held until the last save: another player on this profile would overwrite it.
    std::unique_ptr<profile_lock> lock = std::move(held);
    try {
        if (!lock && !m_options.read_only)
            lock = std::make_unique<profile_lock>(m_options.profile_folder);
    } catch (const profile_lock::unwritable& e) {
        m_options.read_only = true;
        m_options.read_only_because = printable_message(e);
    } catch (const std::exception& e) {
        m_err << "tunetrail-player: " << printable_message(e) << '\n';
        return 1;
    }
    // The first byte, awaited with the lock held and nothing loaded: a signal now ends the
    // player with the profile untouched. A folder opens on some systems and then fails to read;
    // it must be refused, not run as an empty session.
    script.peek();
    if (const int signal = stop_signal(); signal != 0) {
        m_err << "tunetrail-player: " << stop_signals::name(signal)
              << " before line 1; nothing was loaded or changed\n";
        return 128 + signal;
    }
    if (script.bad()) {
        m_err << "tunetrail-player: "
              << path_message(m_options.script_label, "cannot read the script" + script_failure()) << '\n';
        return 1;
    }
    stop_signals::enter(stop_signals::state::running);
    if (m_options.read_only) {
        m_err << "tunetrail-player: "
              << path_message(path_to_utf8(m_options.profile_folder),
                     "opened read-only"
                         + (m_options.read_only_because.empty()
                                 ? std::string(", as --read-only asks")
                                 : ", since it cannot be written (" + m_options.read_only_because + ")")
                         + ": commands that would change it are refused, and nothing is saved")
              << '\n';
    }
    try {
        start(m_options.read_only ? read_unlocked() : m_profile.open(m_options.damaged, m_err), armed_fault{});
    } catch (const std::exception& e) {
        m_err << "tunetrail-player: " << printable_message(e) << '\n';
        return 1;
    }

    std::string line;
    std::size_t number = 1;
    // A signal ends the script between two lines: the line that runs when it comes is finished,
    // and one read while it came is not run.
    for (; !m_quit && m_module && stop_signal() == 0 && std::getline(script, line) && stop_signal() == 0; ++number) {
        m_line = number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        const script_syntax::split_line_result split = script_syntax::split_line(line);
        std::string command = split.tokens.empty() ? std::string() : split.tokens.front();
        try {
            if (!split.error.empty()) {
                if (command.empty()) {
                    // The command's word as written, quote and all, names the failed line.
                    // A zero byte ends it too, so that none reaches the report.
                    const std::size_t begin = line.find_first_not_of(" \t");
                    const std::size_t end = line.find_first_of(std::string_view(" \t\0", 3), begin);
                    command = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
                }
                fail(split.error);
            }
            if (!split.tokens.empty())
                execute(split.tokens);
        } catch (const std::exception& e) {
            // A message may name a path from the script as it stands: no control byte reaches
            // the terminal, and no message grows with its input.
            m_err << number << ": " << command_label(command) << ": " << printable_error(e) << '\n';
            m_failed = true;
        }
        // Output that cannot be written ends the script: what follows would act on what nobody saw.
        if (output_failed(number))
            break;
    }
    const int stopped_by = stop_signal();
    if (stopped_by != 0) {
        m_err << "tunetrail-player: " << stop_signals::name(stopped_by);
        if (m_line == 0)
            m_err << " before line 1";
        else
            m_err << " after line " << m_line;
        m_err << "; the script stops there\n";
    } else if (script.bad()) {
        m_err << "tunetrail-player: reading the script failed at line " << number << script_failure()
              << "; the script stops there\n";
        m_failed = true;
    }

    stop_signals::enter(stop_signals::state::saving);
    if (m_module) {
        if (const std::string error = quit_module(); !error.empty()) {
            m_err << "tunetrail-player: quit: " << error << '\n';
            report_lost_device_plays();
            m_failed = true;
        } else {
            settle_ipod_plays(m_err, "tunetrail-player: quit: ", true);
        }
        // The session ends here: nothing reads the tracks' tags after this. Only what changed is
        // collected and saved.
        std::vector<std::uint8_t> config = written_config();
        const profile::file_set which = files_to_save(config);
        const profile_contents contents = collect(tag_handling::move, which, std::move(config));
        if (current_fault().calls_left != 0) {
            m_err << "tunetrail-player: the fault of line " << m_fault_line
                  << " was not met: the session ended first\n";
            m_failed = true;
        }
        // A module whose quit failed is not unloaded: the player saves and exits with it loaded.
        unload(true);
        if (!m_options.read_only)
            save_profile(contents, which);
    } else {
        // A restart whose new start failed: every later line needs the module, so none runs.
        // The restart saved the profile before it unloaded the old module.
        m_err << "tunetrail-player: the module did not start again at line " << m_line << "; the script stops there\n";
        m_failed = true;
        if (m_unsaved)
            save_profile(*m_unsaved, m_profile.to_write(m_owed));
    }
    output_failed(0);
    if (stopped_by != 0)
        return 128 + stopped_by;
    return m_failed ? 1 : 0;
}

void session::report_lost_device_plays()
{
    // The module stays loaded, but its queue goes with the process. The iPod's plays in it
    // were never delivered: the next import offers them again.
    try {
        const std::uint64_t lost = queued_device_plays();
        if (lost != 0) {
            m_err << "tunetrail-player: " << lost
                  << (lost == 1 ? " device play was not written and is lost"
                                : " device plays were not written and are lost");
            if (const std::size_t again = m_ipods.flushed(false); again != 0)
                m_err << "; of them " << again << " from iPods, which the next import offers again";
            m_err << '\n';
        } else {
            // The quit's flush took them before something else of the quit failed.
            settle_ipod_plays(m_err, "tunetrail-player: quit: ", true);
        }
    } catch (const std::exception& e) {
        m_ipods.flushed(false);
        m_err << "tunetrail-player: the device plays still queued are lost (those from iPods are offered again at "
                 "the next import); counting them failed: "
              << error_text(e) << '\n';
    }
}

std::string session::script_failure() const
{
    const std::string reason = m_options.script_failure ? m_options.script_failure() : std::string();
    return reason.empty() ? std::string() : ": " + printable_text(reason);
}

bool session::output_failed(std::size_t line)
{
    if (m_output_failed)
        return true;
    m_out.flush();
    if (m_out)
        return false;
    m_output_failed = true;
    m_failed = true;
    m_err << "tunetrail-player: the output could not be written";
    if (line != 0)
        m_err << " at line " << line << "; the script stops there";
    m_err << '\n';
    return true;
}

// Every command, in name order, as `help` lists them.
const std::vector<session::command_entry>& session::commands()
{
    static const std::vector<command_entry> table = {
        {"components", &session::components_command, "components",
            "one line per loaded module: file, name, version, about"},
        {"device", &session::device_command,
            "device ID@TIME... | device TAG=VALUE... @TIME | device ipod FOLDER | device list | device waiting | "
            "device forget IPOD",
            "a delivery from the device manager, or an iPod's plays"},
        {"echo", &session::echo_command, "echo TEXT...", "prints the words"},
        {"export", &session::export_command, "export PLAYLIST FILE", "writes a playlist to FILE as extended M3U"},
        {"fault", &session::fault_command, "fault N missing|duplicate|nomem",
            "makes the N-th host call of the component fail, once"},
        {"help", &session::help_command, "help", "lists the commands"},
        {"library", &session::library_command,
            "library [TEXT] | library list [TEXT] | library scan FOLDER [THREADS] | library gone [FOLDER] | library "
            "drop-gone [FOLDER]",
            "lists the tracks whose ID or tags hold TEXT; reads a music folder into the library"},
        {"pending", &session::pending_command, "pending", "the number of device plays waiting"},
        {"play", &session::play_command, "play ID", "the host's new-track notification"},
        {"playlist", &session::playlist_command, "playlist new NAME | add NAME ID... | rename OLD NEW | delete NAME",
            "edits playlists as a user does"},
        {"playlists", &session::playlists_command, "playlists", "lists the playlists: index, name, size"},
        {"prefs", &session::prefs_command,
            "prefs open | toggle " + page_controls::check_box_ids("|", "|")
                + " | choose NAME | apply | reset | state | show | close | window",
            "drives the preferences page, or shows it in a window (Windows build)"},
        {"quit", &session::quit_command, "quit", "ends the session"},
        {"restart", &session::restart_command, "restart", "quits, saves, unloads and starts the module again"},
        {"set", &session::set_command, "set " + page_controls::check_box_names("|") + " on|off | set target NAME",
            "changes one setting through the preferences page"},
        {"settings", &session::settings_command, "settings", "the five settings as name=value lines"},
        {"show", &session::show_command, "show NAME", "the playlist's items: position, ID, gone"},
        {"stop", &session::stop_command, "stop end|user", "the stop notification"},
        {"track", &session::track_command, "track ID TAG=VALUE... length=SECONDS", "adds a library track"},
        {"wait", &session::wait_command, "wait SECONDS", "advances the simulated clock"},
    };
    return table;
}

void session::execute(const arguments& tokens)
{
    const std::vector<command_entry>& table = commands();
    const auto found = std::find_if(
        table.begin(), table.end(), [&](const command_entry& entry) { return entry.name == tokens.front(); });
    if (found == table.end())
        fail("unknown command");
    if (m_options.read_only && changes_profile(tokens))
        fail("the profile is open read-only, and this would change it; nothing was done");
    (this->*found->run)(arguments(tokens.begin() + 1, tokens.end()));
}

void session::help_command(const arguments& args)
{
    expect_count(args, 0, "help");
    for (const command_entry& entry : commands())
        m_out << entry.usage << '\t' << entry.effect << '\n';
}

void session::quit_command(const arguments& args)
{
    expect_count(args, 0, "quit");
    m_quit = true;
}

void session::components_command(const arguments& args)
{
    expect_count(args, 0, "components");
    for (service_ptr& service : m_host->registry().all(componentversion::class_guid)) {
        auto* version = static_cast<componentversion*>(service.get());
        pfc::string8 file;
        pfc::string8 name;
        pfc::string8 number;
        pfc::string8 about;
        version->get_file_name(file);
        version->get_component_name(name);
        version->get_component_version(number);
        version->get_about_message(about);
        m_out << file.view() << '\t' << name.view() << '\t' << number.view() << '\t' << about.view() << '\n';
    }
}

void session::fault_command(const arguments& args)
{
    constexpr const char* usage = "fault N missing|duplicate|nomem";
    expect_count(args, 2, usage);
    const std::optional<std::uint64_t> n = script_syntax::parse_unsigned(args[0]);
    if (!n || *n == 0)
        fail("bad call number " + quote_text(args[0]) + ": expected a positive decimal (1 = the next host call)");
    static const std::map<std::string_view, fault_injector::fault> kinds = {
        {"missing", fault_injector::fault::service_not_found},
        {"duplicate", fault_injector::fault::service_duplicated},
        {"nomem", fault_injector::fault::bad_alloc},
    };
    const auto kind = kinds.find(args[1]);
    if (kind == kinds.end())
        fail(std::string("usage: ") + usage);
    m_host->faults().fail_call(*n, kind->second);
    m_fault_line = m_line;
}

void session::echo_command(const arguments& args)
{
    for (std::size_t i = 0; i < args.size(); ++i)
        m_out << (i ? " " : "") << args[i];
    m_out << '\n';
}
