// The session's preferences page commands: prefs, set, settings, pending.
#include "session/session.h"

#include <memory>
#include <optional>
#include <string_view>

#include "services/component_module.h"
#include "window/page_controls.h"
#include "services/player_host.h"
#include "window/preferences_window.h"
#include "text/script_syntax.h"
#include "session/session_command_support.h"
#include "profile/stored_settings.h"
#include "session/stop_signals.h"
#include "text/quoted_text.h"

using session_commands::expect_count;
using session_commands::fail;

namespace {

// Reads and changes the module's settings, either by opening a preferences page for the length of
// one command or by driving a page that stays open between commands. The lasting page is held in
// m_page from prefs open until prefs close. The commands that open a page of their own first
// refuse to run while m_page is set. Settings are read back by decoding the configuration the
// module writes, so a change can be checked apart from what the page shows.
struct page_switch {
    page_controls::check_box control;
    bool stored_settings::*setting;
};

// The check boxes of the preferences page and the settings they edit.
constexpr page_switch page_switches[] = {
    {page_controls::manage, &stored_settings::manage_enabled},
    {page_controls::add, &stored_settings::add_played},
    {page_controls::remove, &stored_settings::remove_played},
    {page_controls::scrobble, &stored_settings::ipod_scrobble},
};

// Built on the first call and kept for the whole run, so the c_str() pointer that set_command
// passes on stays valid.
const std::string& set_usage()
{
    static const std::string usage = "set " + page_controls::check_box_names("|") + " on|off | set target NAME";
    return usage;
}

} // namespace

void session::require_page_closed() const
{
    if (m_page)
        fail("the preferences page is open; close it first with prefs close");
}

// Decodes what the module would write at this moment, not what was last saved or loaded. A
// configuration that does not decode ends the command with the decoder's error, so callers never
// get partly filled settings.
stored_settings session::current_settings()
{
    std::string error;
    const std::optional<stored_settings> settings = stored_settings::decode(m_module->write_config(), error);
    if (!settings)
        fail(error);
    return *settings;
}

std::uint64_t session::queued_device_plays()
{
    // The count is only to be had as the user sees it: on the page, as it opens.
    preferences_window page(*m_host);
    // The text is copied and the page closed before parsing, so a text that is not a count is
    // reported with no page left open.
    page.open();
    const std::string text = page.count_text();
    page.close();
    const std::string_view view(text);
    std::optional<std::uint64_t> count;
    // The strict comparison leaves at least one character before the suffix: "12" plus the suffix
    // parses as 12, while the suffix alone leaves count empty and fails below.
    if (view.size() > page_controls::count_suffix.size() && view.ends_with(page_controls::count_suffix))
        count = script_syntax::parse_unsigned(view.substr(0, view.size() - page_controls::count_suffix.size()));
    if (!count)
        fail("the page shows \"" + text + "\", not a count");
    return *count;
}

void session::pending_command(const arguments& args)
{
    expect_count(args, 0, "pending");
    require_page_closed();
    m_out << queued_device_plays() << '\n';
}

// Both arguments are checked and the target playlist resolved before a page opens, so a mistyped
// command changes nothing. The result is then compared with settings read afresh, and a change
// that did not arrive is an error.
void session::set_command(const arguments& args)
{
    expect_count(args, 2, set_usage().c_str());
    const page_switch* chosen = nullptr;
    for (const page_switch& s : page_switches) {
        if (args[0] == s.control.name)
            chosen = &s;
    }
    if (!chosen && args[0] != "target")
        fail("usage: " + set_usage());
    bool wanted = false;
    std::string target;
    if (chosen) {
        if (args[1] != "on" && args[1] != "off")
            fail("expected on or off, got " + quote_text(args[1]));
        wanted = args[1] == "on";
    } else {
        // The setting holds a name; "[N]" picks the name of the playlist at that index.
        target = m_host->playlists().at(playlist_index(args[1])).name;
    }
    require_page_closed();

    // As a user would: open the page, change the one control, apply, close.
    const stored_settings before = current_settings();
    {
        // The page lives only in this block: it is closed and destroyed before the settings are
        // read again.
        preferences_window page(*m_host);
        page.open();
        if (chosen) {
            // The page offers a toggle, not a set, so the box is touched only when the stored
            // value differs: asking for on when it is already on must not switch it off. The arrow
            // binds first, so this reads the member that the chosen row points to.
            if (before.*chosen->setting != wanted)
                page.toggle(chosen->control.id);
        } else {
            page.choose(target);
        }
        page.apply();
        page.close();
    }
    const stored_settings after = current_settings();
    if (chosen ? after.*chosen->setting != wanted : after.target_playlist != target)
        fail("the page did not take the change");
}

// Needs no closed page, because it reads the module's configuration and opens nothing.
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

void session::window_command()
{
#ifdef _WIN32
    require_page_closed();
    // As the user works it: what they applied stays applied and is saved with the profile.
    preferences_window page(*m_host, preferences_window::frame_visibility::shown);
    page.open();
    // Blocks this command until the window is closed or the stop event is signalled, so a stop
    // request can end the wait too.
    page.run_until_closed(stop_signals::stop_event());
    page.close();
#else
    fail("prefs window needs the Windows build, which shows the page in a window of its own");
#endif
}

void session::prefs_command(const arguments& args)
{
    const std::string usage = "usage: prefs open | toggle " + page_controls::check_box_ids("|", "|")
        + " | choose NAME | apply | reset | state | show | close | window";
    const std::string sub = args.empty() ? std::string() : args[0];
    // Word and argument count are checked together, so the branches below can read args[1] without
    // a test, and the last else can only be close.
    const bool known = ((sub == "open" || sub == "apply" || sub == "reset" || sub == "state" || sub == "show"
                            || sub == "close" || sub == "window")
                           && args.size() == 1)
        || ((sub == "toggle" || sub == "choose") && args.size() == 2);
    if (!known)
        fail(usage);
    if (sub == "window") {
        window_command();
        return;
    }
    if (sub == "open") {
        if (m_page)
            fail("the preferences page is open already");
        auto page = std::make_unique<preferences_window>(*m_host);
        page->open();
        // Stored only after open() has succeeded: if it throws, m_page stays empty and prefs open
        // can be tried again.
        m_page = std::move(page);
        return;
    }
    if (!m_page)
        fail("the preferences page is not open; open it with prefs open");
    if (sub == "toggle") {
        // The window knows which controls the page has; it refuses the others.
        const std::optional<std::uint64_t> control = script_syntax::parse_unsigned(args[1]);
        // The bound is tested on the 64-bit value before it is narrowed to int: 65535 goes on to
        // the window, 65536 is refused here instead of being cut to another number.
        if (!control || *control > 0xFFFF)
            fail("no check box " + quote_text(args[1]) + "; the page has "
                + page_controls::check_box_ids(", ", " and "));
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
        const std::string text = m_page->show();
        m_out << text;
        if (!text.empty() && text.back() != '\n')
            m_out << '\n';
    } else {
        m_page->close();
        // The page is let go before an unsettled flush is settled, since reading the queued count
        // opens a page of its own and requires that none is held.
        m_page.reset();
        if (m_unsettled_flush)
            settle_ipod_plays(m_out, "ipod: ");
    }
}
