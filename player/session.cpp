/*
 * Runs a player session from a script. run locks and opens the profile, and start builds the host
 * from its contents and loads the module into it. Each line is then split into tokens, and execute
 * picks the handler, which works on the host, the module, the device manager or the preferences
 * page. A handler reports trouble by throwing; run prints it with the line number and remembers it
 * for the exit code. At the end quit_module, collect and unload must follow in that order, since
 * collect reads both module and host. The restart command goes through them in mid-script.
 */
#include "session.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "component_module.h"
#include "device_manager.h"
#include "host/componentversion.h"
#include "host/pfc_string.h"
#include "player_host.h"
#include "preferences_window.h"
#include "profile_lock.h"
#include "script_syntax.h"
#include "simulated_clock.h"
#include "stored_settings.h"

namespace {

// A command refused or failed; the message follows "LINE: COMMAND: " on standard error.
class command_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends the current command: the exception unwinds to the loop in run, which puts the line number
// and the command before the message.
[[noreturn]] void fail(const std::string& message)
{
    throw command_error(message);
}

// Callers pass the usage text bare, since "usage: " is put before it here.
void expect_count(const std::vector<std::string>& args, std::size_t count, const char* usage)
{
    if (args.size() != count)
        fail(std::string("usage: ") + usage);
}

// Bytes outside A to Z compare as they are, so accented letters in UTF-8 still differ by case. The
// sizes are compared first because this std::equal takes no end for b.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Adds one TAG=VALUE token. A tag named again gains a value, as the host folds field names.
void add_tag(std::vector<player_track::tag>& tags, const std::string& token)
{
    // The first '=' splits the token, so "TITLE=a=b" gives the value "a=b". "TITLE=" is accepted
    // with an empty value, while "=x" has no name and is refused.
    const std::size_t equals = token.find('=');
    if (equals == std::string::npos || equals == 0)
        fail("expected TAG=VALUE, got \"" + token + "\"");
    const std::string name = token.substr(0, equals);
    std::string value = token.substr(equals + 1);
    // The first spelling of the name stays: artist=A followed by ARTIST=B gives one field "artist"
    // with the values A and B.
    for (auto& [existing, values] : tags) {
        if (equal_ignoring_ascii_case(existing, name)) {
            values.push_back(std::move(value));
            return;
        }
    }
    tags.push_back({name, {std::move(value)}});
}

bool holds_blanks(const std::string& text) noexcept
{
    return text.find_first_of(" \t\r\n") != std::string::npos;
}

// Refuses seconds that did not read, saying whether they were malformed or only too many.
[[noreturn]] void fail_seconds(const std::string& text)
{
    // Callers hold only an empty optional, so the text is read again to learn the reason. The
    // limit in the message is 2^64 - 1 units of 100 ns, at ten million units a second.
    if (script_syntax::read_seconds(text).fault == script_syntax::number_fault::too_large)
        fail("bad seconds \"" + text + "\": beyond the clock's range of 1844674407370.9551615 seconds");
    fail("bad seconds \"" + text + "\": expected digits with at most seven after a point");
}

// Gives clock units of 100 ns: "1.5" becomes 15000000.
std::uint64_t parse_duration(const std::string& text)
{
    const std::optional<std::uint64_t> ticks = script_syntax::parse_seconds(text);
    if (!ticks)
        fail_seconds(text);
    return *ticks;
}

std::uint64_t parse_play_time(const std::string& text)
{
    const std::optional<std::uint64_t> time = script_syntax::parse_unsigned(text);
    if (!time)
        fail("bad play time \"" + text + "\": expected an unsigned 64-bit decimal");
    return *time;
}

// Ties a word of the set command to its control on the page and to the setting behind it. The
// pointer to member lets set_command compare that setting before and after without a branch for
// each switch.
struct page_switch {
    const char* name;
    int control;
    bool stored_settings::*setting;
};

// The check boxes of the preferences page and the settings they edit.
constexpr page_switch page_switches[] = {
    {"manage", 1007, &stored_settings::manage_enabled},
    {"add", 1009, &stored_settings::add_played},
    {"remove", 1012, &stored_settings::remove_played},
    {"scrobble", 1001, &stored_settings::ipod_scrobble},
};

// The leading blank is part of the suffix, so that what stands before it is the bare number.
constexpr std::string_view count_text_suffix = " tracks scrobbled.";

} // namespace

// The streams are held, not copied, and must outlive the session. m_profile takes its folder from
// m_options because setup has been moved from by then, so m_options has to be initialized first.
// Nothing is loaded until run.
session::session(options setup, std::ostream& out, std::ostream& err)
    : m_options(std::move(setup)), m_out(out), m_err(err), m_profile(m_options.profile_folder)
{
}

session::~session()
{
    // A session left by an exception still quits and unloads the module before its host goes.
    m_page.reset();
    // The error text is dropped, as a destructor has no caller to report it to; release_module
    // asks can_unload again and acts on the answer. After a finished run the module is already
    // gone and nothing is left to do.
    if (m_module && !m_module->can_unload())
        quit_module();
    release_module();
}

// A calls_left of 0 means that no fault is armed; start and run both test for it.
session::armed_fault session::current_fault() const noexcept
{
    if (!m_host)
        return {};
    return {m_host->faults().calls_until_fault(), m_host->faults().kind()};
}

// Fills the library and the playlists before the module is loaded, so that the module finds them
// in place. The fault is armed first, so that host calls made during the load count towards it.
void session::start(profile_contents contents, const armed_fault& fault)
{
    m_host = std::make_unique<player_host>();
    if (fault.calls_left != 0)
        m_host->faults().fail_call(fault.calls_left, fault.kind);
    m_host->library().reserve(contents.tracks.size());
    // Tracks go in before playlists, because a saved playlist item is only an ID, which is looked
    // up in the library below to get the track's pointer.
    for (profile_contents::track& track : contents.tracks)
        m_host->library().add(track.id, std::move(track.tags), track.length);
    for (const profile_contents::playlist& playlist : contents.playlists) {
        const std::uint32_t index = m_host->playlists().create(playlist.name);
        for (const profile_contents::item& item : playlist.items)
            m_host->playlists().at(index).items.push_back({m_host->library().find(item.id), item.selected});
    }
    m_loaded_config = contents.config;
    try {
        m_module = component_module::load(*m_host, m_options.module_path, contents.config);
    } catch (...) {
        // A failed load leaves neither host nor module. In run's first start that ends the program
        // with 1; after a restart it ends the script, because the loop tests m_module.
        m_host.reset();
        throw;
    }
    m_devices = std::make_unique<device_manager>(*m_host);
}

// Returns the error text, empty on success, instead of throwing, so that callers can still collect
// and save before they report it. The page is closed first, while the module behind it is still
// running.
std::string session::quit_module()
{
    m_page.reset();
    try {
        m_module->quit();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Must run after quit_module and before unload. With tag_handling::move the host's tracks lose
// their tags, so the session must not go on with that host; restart asks for a copy when the quit
// failed.
profile_contents session::collect(tag_handling tags)
{
    profile_contents contents;
    // The client writes the settings whether or not the quit hooks succeeded.
    try {
        contents.config = m_module->write_config();
    } catch (const std::exception& e) {
        // The configuration read at start-up stays; half a write would lose every setting.
        m_err << "tunetrail-player: collecting the configuration: " << e.what() << '\n';
        m_failed = true;
        contents.config = m_loaded_config;
    }
    contents.tracks.reserve(m_host->library().tracks().size());
    for (player_track* track : m_host->library().tracks()) {
        // Moved when the host is about to go, so that a large library is not held twice.
        contents.tracks.push_back({track->id(), tags == tag_handling::move ? track->take_tags() : track_tags(track->tags()),
            track->length()});
    }
    for (const playlist_manager_impl::playlist& playlist : m_host->playlists().all()) {
        profile_contents::playlist saved{playlist.name, {}};
        // A track's pointer means nothing to the next host, so the item is saved under the track's
        // ID.
        for (const playlist_manager_impl::item& item : playlist.items)
            saved.items.push_back({item.track->id(), item.selected});
        contents.playlists.push_back(std::move(saved));
    }
    return contents;
}

// Drops the module and the host, or hands both to release_module when the module cannot be
// unloaded. Either way m_module and m_host are empty afterwards.
void session::unload()
{
    if (!m_module->can_unload()) {
        release_module();
        return;
    }
    // The device manager was built on the host and goes first. The module goes before the host,
    // because the host's count of references is read in between to show what the module did not
    // give back.
    m_devices.reset();
    m_module.reset();
    if (const long long kept = m_host->component_references(); kept != 0) {
        m_err << "tunetrail-player: the module kept " << kept << " references after its unload\n";
        m_failed = true;
    }
    m_host.reset();
}

// Also serves the destructor, so it must not throw, and it copes with a session that has no module
// or host.
void session::release_module() noexcept
{
    m_devices.reset();
    if (m_module && !m_module->can_unload()) {
        // Its quit did not succeed, so the host may still hold its listeners and the module
        // our tracks: neither may go away before the process does.
        struct kept_module {
            std::unique_ptr<player_host> host;
            std::unique_ptr<component_module> module;
        };
        // Held through a pointer that is never deleted: a static vector itself would be destroyed
        // at exit, and the kept modules and hosts with it.
        static auto* const kept = new std::vector<kept_module>();
        try {
            kept->push_back({std::move(m_host), std::move(m_module)});
        } catch (const std::bad_alloc&) {
            // Out of memory: left to the process's end, unreleased.
            (void)m_module.release();
            (void)m_host.release();
        }
        return;
    }
    m_module.reset();
    m_host.reset();
}

// Returns 1 if start-up failed or if anything went wrong later, even though the script went on
// after it; otherwise 0.
int session::run(std::istream& script)
{
    // Set before start, so that the module already sees the fixed time while it loads.
    simulated_clock::set(simulated_clock::start_time);
    // Held until the last save: another player on this profile would overwrite it.
    std::optional<profile_lock> lock;
    try {
        lock.emplace(m_options.profile_folder);
        // The profile is read only once the lock is held, so what is read cannot be replaced by
        // another player's save in the meantime.
        start(m_profile.open(m_options.damaged, m_err), armed_fault{});
    } catch (const std::exception& e) {
        m_err << "tunetrail-player: " << e.what() << '\n';
        return 1;
    }

    std::string line;
    std::size_t number = 1;
    // getline stands last, so no further line is read after quit or after a restart that left no
    // module. Blank lines count too, which keeps the numbers in line with the script as an editor
    // shows it.
    for (; !m_quit && m_module && std::getline(script, line); ++number) {
        m_line = number;
        // getline removes only the '\n', so a script with Windows line ends would leave a '\r' on
        // its last token.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A UTF-8 byte order mark would otherwise become part of the first command's name.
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
                    // The length 3 is given because the set holds a zero byte, where a plain C
                    // string would end.
                    const std::size_t end = line.find_first_of(std::string_view(" \t\0", 3), begin);
                    command = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
                }
                fail(split.error);
            }
            // A line without tokens does nothing.
            if (!split.tokens.empty())
                execute(split.tokens);
        } catch (const std::exception& e) {
            // Takes any std::exception, not only command_error, since the host and the module can
            // throw others, such as bad_alloc. The script then goes on with its next line.
            m_err << number << ": " << command << ": " << e.what() << '\n';
            m_failed = true;
        }
        // Output that cannot be written ends the script: what follows would act on what nobody saw.
        if (output_failed(number))
            break;
    }
    // The ordinary end of the script sets eof and fail but not bad, so this reports real read
    // errors only. number already stands at the line that could not be read. The closing steps
    // below still run, so the session's work is saved.
    if (script.bad()) {
        m_err << "tunetrail-player: reading the script failed at line " << number << "; the script stops there\n";
        m_failed = true;
    }

    // Empty only after a restart whose new start failed; that restart has already tried to save
    // the profile.
    if (m_module) {
        if (const std::string error = quit_module(); !error.empty()) {
            m_err << "tunetrail-player: quit: " << error << '\n';
            m_failed = true;
        }
        // The session ends here: nothing reads the tracks' tags after this.
        const profile_contents contents = collect(tag_handling::move);
        // Asked after collect, since the quit and the writing of the configuration may still meet
        // the fault, and before unload, which takes the host and its fault counter away.
        if (current_fault().calls_left != 0) {
            m_err << "tunetrail-player: the fault of line " << m_fault_line << " was not met: the session ended first\n";
            m_failed = true;
        }
        // A module whose quit failed is not unloaded: the player saves and exits with it loaded.
        unload();
        // contents holds its own data, so it is whole although the host is gone. The profile lock
        // is still held here.
        try {
            m_profile.save(contents);
        } catch (const std::exception& e) {
            m_err << "tunetrail-player: saving the profile: " << e.what() << '\n';
            m_failed = true;
        }
    }
    output_failed(0);
    return m_failed ? 1 : 0;
}

// Flushes, so that a failed write shows at the line that caused it and not at exit. A stream that
// failed in an earlier << stays failed, so that is noticed too. The result is remembered: the
// message appears once, and later calls just return true.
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

void session::execute(const arguments& tokens)
{
    using handler = void (session::*)(const arguments&);
    // Built once, on the first command; the keys view string literals, which last as long as the
    // program. A handler gets its arguments without the command's own word, so args[0] is the
    // first word after it.
    static const std::map<std::string_view, handler> commands = {
        {"components", &session::components_command},
        {"device", &session::device_command},
        {"echo", &session::echo_command},
        {"fault", &session::fault_command},
        {"pending", &session::pending_command},
        {"play", &session::play_command},
        {"playlist", &session::playlist_command},
        {"prefs", &session::prefs_command},
        {"quit", &session::quit_command},
        {"restart", &session::restart_command},
        {"set", &session::set_command},
        {"settings", &session::settings_command},
        {"show", &session::show_command},
        {"stop", &session::stop_command},
        {"track", &session::track_command},
        {"wait", &session::wait_command},
    };
    const auto found = commands.find(tokens.front());
    if (found == commands.end())
        fail("unknown command");
    (this->*found->second)(arguments(tokens.begin() + 1, tokens.end()));
}

// Takes a name or an index from 0 in brackets, such as "[2]". Names may repeat, so the index is
// the way to reach one particular playlist among namesakes.
std::uint32_t session::playlist_index(const std::string& reference) const
{
    const playlist_manager_impl& playlists = m_host->playlists();
    const std::string_view view(reference);
    // The search for a non-digit starts after the '[' and must stop at the closing bracket: in
    // "[12]" it stops at 3, which is size - 1. "[1a]" stops at 2 and is taken as a name, as is
    // "[]", which is too short.
    if (view.size() > 2 && view.front() == '[' && view.back() == ']'
        && view.find_first_not_of("0123456789", 1) == view.size() - 1) {
        const std::optional<std::uint64_t> index = script_syntax::parse_unsigned(view.substr(1, view.size() - 2));
        // Digits that overflow 64 bits are refused here and not tried as a name.
        if (!index || *index >= playlists.all().size())
            fail("no playlist at index " + reference);
        return static_cast<std::uint32_t>(*index);
    }
    const std::uint32_t index = playlists.find(reference);
    if (index == pfc_infinite)
        fail("no playlist named \"" + reference + "\"");
    return index;
}

// prefs keeps its page open from line to line, while pending and set open one of their own; this
// keeps the two from overlapping.
void session::require_page_closed() const
{
    if (m_page)
        fail("the preferences page is open; close it first with prefs close");
}

// Decodes what the module would write at this moment, so no copy of the settings is kept here that
// could grow stale.
stored_settings session::current_settings()
{
    std::string error;
    const std::optional<stored_settings> settings = stored_settings::decode(m_module->write_config(), error);
    if (!settings)
        fail(error);
    return *settings;
}

// Checks the whole line before it touches the library, so a refused track leaves nothing behind.
void session::track_command(const arguments& args)
{
    constexpr const char* usage = "usage: track ID TAG=VALUE... length=SECONDS";
    if (args.empty())
        fail(usage);
    const std::string& id = args[0];
    if (id.empty())
        fail("a track ID cannot be empty");
    if (holds_blanks(id))
        fail("a track ID is a word without spaces");
    // IDs must be unique, since playlist commands and the saved profile refer to a track by its ID
    // alone.
    if (m_host->library().find(id))
        fail("track " + id + " exists already");
    std::vector<player_track::tag> tags;
    std::optional<double> length;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Matches only at the start and only in lower case: "length=3.5" passes "3.5" on, while
        // "LENGTH=3.5" becomes an ordinary tag.
        if (args[i].rfind("length=", 0) == 0) {
            if (length)
                fail("length given twice");
            length = script_syntax::parse_length(args[i].substr(7));
            if (!length)
                fail_seconds(args[i].substr(7));
        } else {
            add_tag(tags, args[i]);
        }
    }
    if (!length)
        fail(std::string("missing length=SECONDS; ") + usage);
    m_host->library().add(id, std::move(tags), *length);
}

void session::playlist_command(const arguments& args)
{
    constexpr const char* usage = "usage: playlist new NAME | add NAME ID... | rename OLD NEW | delete NAME";
    const std::string sub = args.empty() ? std::string() : args[0];
    playlist_manager_impl& playlists = m_host->playlists();
    if (sub == "new" && args.size() == 2) {
        // As in the host, names need not be unique.
        playlists.create(args[1]);
    } else if (sub == "add" && args.size() >= 3) {
        const std::uint32_t index = playlist_index(args[1]);
        // The IDs are looked up first and added afterwards, so one unknown ID leaves the playlist
        // unchanged. An ID given twice is added twice.
        std::vector<player_track*> tracks;
        for (std::size_t i = 2; i < args.size(); ++i) {
            player_track* track = m_host->library().find(args[i]);
            if (!track)
                fail("no track " + args[i]);
            tracks.push_back(track);
        }
        for (player_track* track : tracks)
            playlists.at(index).items.push_back({track, false});
    } else if (sub == "rename" && args.size() == 3) {
        playlists.at(playlist_index(args[1])).name = args[2];
    } else if (sub == "delete" && args.size() == 2) {
        playlists.remove(playlist_index(args[1]));
    } else {
        fail(usage);
    }
}

void session::play_command(const arguments& args)
{
    expect_count(args, 1, "play ID");
    // Looked up in the library, so the track need not be in a playlist.
    player_track* track = m_host->library().find(args[0]);
    if (!track)
        fail("no track " + args[0]);
    m_host->playback().new_track(*track);
}

void session::wait_command(const arguments& args)
{
    expect_count(args, 1, "wait SECONDS");
    // The check below subtracts from the maximum because now() + ticks could itself wrap.
    const std::uint64_t ticks = parse_duration(args[0]);
    // The clock is unsigned 64-bit: past its end it would wrap to a time long before the start.
    if (ticks > std::numeric_limits<std::uint64_t>::max() - simulated_clock::now())
        fail("waiting " + args[0] + " s would carry the clock past its end");
    simulated_clock::advance(ticks);
}

void session::stop_command(const arguments& args)
{
    expect_count(args, 1, "stop end|user");
    if (args[0] == "end")
        m_host->playback().stop(play_control::stop_reason_eof);
    else if (args[0] == "user")
        m_host->playback().stop(play_control::stop_reason_user);
    else
        fail("usage: stop end|user");
}

void session::show_command(const arguments& args)
{
    expect_count(args, 1, "show NAME");
    const auto& items = m_host->playlists().at(playlist_index(args[0])).items;
    // Positions count from 0; an empty playlist prints nothing.
    for (std::size_t position = 0; position < items.size(); ++position)
        m_out << position << '\t' << items[position].track->id() << '\n';
}

void session::pending_command(const arguments& args)
{
    expect_count(args, 0, "pending");
    require_page_closed();
    // The count is only to be had as the user sees it: on the page, as it opens.
    preferences_window page(*m_host);
    page.open();
    const std::string text = page.count_text();
    // Closed before the text is judged, so an unexpected text does not leave the page open. The
    // text was copied out beforehand.
    page.close();
    const std::string_view view(text);
    // The <= also refuses the suffix with nothing before it. "12 tracks scrobbled." leaves "12",
    // which is parsed only as a check and printed as the page wrote it.
    if (view.size() <= count_text_suffix.size() || !view.ends_with(count_text_suffix))
        fail("the page shows \"" + text + "\", not a count");
    const std::string_view number = view.substr(0, view.size() - count_text_suffix.size());
    if (!script_syntax::parse_unsigned(number))
        fail("the page shows \"" + text + "\", not a count");
    m_out << number << '\n';
}

void session::set_command(const arguments& args)
{
    expect_count(args, 2, "set manage|add|remove|scrobble on|off | set target NAME");
    // Stays null for "target", and the code below takes that as the sign for the playlist name
    // instead of a switch.
    const page_switch* chosen = nullptr;
    for (const page_switch& s : page_switches) {
        if (args[0] == s.name)
            chosen = &s;
    }
    if (!chosen && args[0] != "target")
        fail("usage: set manage|add|remove|scrobble on|off | set target NAME");
    bool wanted = false;
    std::string target;
    if (chosen) {
        if (args[1] != "on" && args[1] != "off")
            fail("expected on or off, got \"" + args[1] + "\"");
        wanted = args[1] == "on";
    } else {
        // The setting holds a name; "[N]" picks the name of the playlist at that index.
        target = m_host->playlists().at(playlist_index(args[1])).name;
    }
    require_page_closed();

    // As a user would: open the page, change the one control, apply, close.
    const stored_settings before = current_settings();
    {
        preferences_window page(*m_host);
        page.open();
        if (chosen) {
            // The page can only flip a box, so the present setting decides whether a click is
            // needed. With the wanted value already set, the page is still opened and applied,
            // unchanged.
            if (before.*chosen->setting != wanted)
                page.toggle(chosen->control);
        } else {
            page.choose(target);
        }
        page.apply();
        page.close();
    }
    // Read back from the module once the page is closed, so a change that the page accepted but
    // the module did not keep is reported as a failure.
    const stored_settings after = current_settings();
    if (chosen ? after.*chosen->setting != wanted : after.target_playlist != target)
        fail("the page did not take the change");
}

void session::device_command(const arguments& args)
{
    constexpr const char* usage = "usage: device ID@TIME... | device TAG=VALUE... @TIME";
    if (args.empty())
        fail(usage);
    std::vector<device_manager::play> plays;
    // The tag form ends in an "@TIME" token of its own; an ID@TIME token has its ID before the
    // last '@'. A '=' says nothing here, since an ID may hold one.
    const std::string& last = args.back();
    // "@500" is a time on its own. "@x@500" has a second '@' and so is read as the ID "@x" with
    // the time 500.
    if (!last.empty() && last[0] == '@' && last.find('@', 1) == std::string::npos) {
        if (args.size() < 2)
            fail(usage);
        device_manager::play play;
        // Stops before the last token, which is the time. Tags fold here as in the track command.
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            add_tag(play.tags, args[i]);
        play.played_at = parse_play_time(args.back().substr(1));
        plays.push_back(std::move(play));
    } else {
        for (const std::string& arg : args) {
            // The last '@' splits the token, so an ID may hold one itself: "a@b@7" is the ID "a@b"
            // played at 7.
            const std::size_t at = arg.rfind('@');
            // Tags without the trailing @TIME are the other form, missing its time.
            if (at == std::string::npos && arg.find('=') != std::string::npos)
                fail(usage);
            if (at == std::string::npos || at == 0)
                fail("expected ID@TIME, got \"" + arg + "\"");
            const player_track* track = m_host->library().find(arg.substr(0, at));
            if (!track)
                fail("no track " + arg.substr(0, at));
            // The play carries the track's tags and a time but not its ID, so both forms of the
            // command reach the device manager in the same shape.
            plays.push_back({track->tags(), parse_play_time(arg.substr(at + 1))});
        }
    }
    // Delivered in one call after every argument has been read, so one bad argument means that
    // none of the plays arrives.
    m_devices->deliver(plays);
}

void session::restart_command(const arguments& args)
{
    expect_count(args, 0, "restart");
    const std::string quit_error = quit_module();
    // Only a module whose quit succeeded goes, and its host with it: the tags may move out then.
    profile_contents contents = collect(quit_error.empty() ? tag_handling::move : tag_handling::copy);
    std::string save_error;
    // Saved before a failed quit is reported, so the profile is written in either case. An error
    // here is kept for later, so that it does not hide the quit's error or stop the restart.
    try {
        m_profile.save(contents);
    } catch (const std::exception& e) {
        save_error = "saving the profile: " + std::string(e.what());
    }
    if (!quit_error.empty()) {
        // Its listeners may still be registered: the module stays loaded and the session goes on.
        fail("quit: " + quit_error + (save_error.empty() ? "" : "; " + save_error));
    }
    // Read before unload removes the host that counts the calls. The new host goes on with what is
    // left: a fault two calls away is still two calls away.
    const armed_fault fault = current_fault();
    unload();
    // Started from what was just saved, as a new run of the player would be.
    start(std::move(contents), fault);
    // Reported only now, with the new session running from the contents in memory, so a failed
    // save costs this session nothing.
    if (!save_error.empty())
        fail(save_error);
}

void session::quit_command(const arguments& args)
{
    expect_count(args, 0, "quit");
    // Only sets the flag: run leaves its loop and goes through the same closing steps as at the
    // end of the script.
    m_quit = true;
}

void session::settings_command(const arguments& args)
{
    expect_count(args, 0, "settings");
    const stored_settings settings = current_settings();
    auto flag = [](bool value) { return value ? "true" : "false"; };
    m_out << "manage_enabled=" << flag(settings.manage_enabled) << '\n'
          << "target_playlist=" << settings.target_playlist << '\n'
          << "add_played=" << flag(settings.add_played) << '\n'
          << "remove_played=" << flag(settings.remove_played) << '\n'
          << "ipod_scrobble=" << flag(settings.ipod_scrobble) << '\n';
}

void session::prefs_command(const arguments& args)
{
    constexpr const char* usage
        = "usage: prefs open | toggle 1007|1009|1012|1001 | choose NAME | apply | reset | state | show | close";
    const std::string sub = args.empty() ? std::string() : args[0];
    // The word and the number of arguments are tested together, so a malformed line gets the usage
    // text whether or not a page is open.
    const bool known = ((sub == "open" || sub == "apply" || sub == "reset" || sub == "state" || sub == "show"
                            || sub == "close")
                           && args.size() == 1)
        || ((sub == "toggle" || sub == "choose") && args.size() == 2);
    if (!known)
        fail(usage);
    if (sub == "open") {
        if (m_page)
            fail("the preferences page is open already");
        // Becomes m_page only once open has succeeded; if it throws, no page counts as open and
        // the script can try again.
        auto page = std::make_unique<preferences_window>(*m_host);
        page->open();
        m_page = std::move(page);
        return;
    }
    if (!m_page)
        fail("the preferences page is not open; open it with prefs open");
    if (sub == "toggle") {
        // The window knows which controls the page has; it refuses the others.
        const std::optional<std::uint64_t> control = script_syntax::parse_unsigned(args[1]);
        // Control IDs are 16-bit in Windows dialogs. The limit also keeps the cast to int from
        // changing the number.
        if (!control || *control > 0xFFFF)
            fail("no check box " + args[1] + "; the page has 1007, 1009, 1012 and 1001");
        m_page->toggle(static_cast<int>(*control));
    } else if (sub == "choose") {
        m_page->choose(args[1]);
    } else if (sub == "apply") {
        m_page->apply();
    } else if (sub == "reset") {
        m_page->reset();
    } else if (sub == "state") {
        m_out << m_page->state() << '\n';
    } else if (sub == "show") {
        // A line end is added only where the text lacks one, so the next command's output starts
        // on its own line; an empty text prints nothing.
        const std::string text = m_page->show();
        m_out << text;
        if (!text.empty() && text.back() != '\n')
            m_out << '\n';
    } else {
        // If close throws, m_page stays set and the page still counts as open.
        m_page->close();
        m_page.reset();
    }
}

void session::components_command(const arguments& args)
{
    expect_count(args, 0, "components");
    for (service_ptr& service : m_host->registry().all(componentversion::class_guid)) {
        // The registry returns plain service pointers. The cast holds because only services
        // registered under this class's GUID were asked for.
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
    // Zero is refused because a count of 0 means elsewhere that no fault is armed.
    if (!n || *n == 0)
        fail("bad call number \"" + args[0] + "\": expected a positive decimal (1 = the next host call)");
    static const std::map<std::string_view, fault_injector::fault> kinds = {
        {"missing", fault_injector::fault::service_not_found},
        {"duplicate", fault_injector::fault::service_duplicated},
        {"nomem", fault_injector::fault::bad_alloc},
    };
    const auto kind = kinds.find(args[1]);
    if (kind == kinds.end())
        fail(std::string("usage: ") + usage);
    m_host->faults().fail_call(*n, kind->second);
    // Kept for the message at the session's end. It outlasts a restart, as the fault does, and so
    // still names the line that armed it.
    m_fault_line = m_line;
}

void session::echo_command(const arguments& args)
{
    // Tokens are joined by one blank, whatever spacing the script had; without arguments an empty
    // line is printed.
    for (std::size_t i = 0; i < args.size(); ++i)
        m_out << (i ? " " : "") << args[i];
    m_out << '\n';
}
