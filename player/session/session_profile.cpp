// The session's start from a profile, its collection for a save, the module's unload, and the
// restart command that does all three.
#include "session/session.h"

#include <ostream>

#include "services/component_module.h"
#include "services/device_manager.h"
#include "services/library_manager_impl.h"
#include "services/playlist_manager_impl.h"
#include "services/player_host.h"
#include "window/preferences_window.h"
#include "session/session_command_support.h"
#include "text/quoted_text.h"
#include "session/stop_signals.h"

using session_commands::expect_count;
using session_commands::fail;

void session::start(profile_contents contents, const armed_fault& fault)
{
    m_host = std::make_unique<player_host>();
    if (fault.calls_left != 0)
        m_host->faults().fail_call(fault.calls_left, fault.kind);
    m_host->library().reserve(contents.tracks.size());
    std::vector<player_track*> added;
    added.reserve(contents.tracks.size());
    constexpr std::size_t ahead = 8;
    for (std::size_t t = 0; t < contents.tracks.size(); ++t) {
        if (t + ahead < contents.tracks.size())
            m_host->library().prefetch(contents.tracks[t + ahead].id);
        profile_contents::track& track = contents.tracks[t];
        player_track& made = m_host->library().add(std::move(track.id), std::move(track.tags), track.length);
        made.set_stamp(track.stamp);
        made.set_gone(track.gone);
        added.push_back(&made);
    }
    // An item read from the profile knows its track's place: the id is checked there, and looked
    // up only when it is not the one (contents made otherwise, or changed since the read).
    const auto track_of = [&](const profile_contents::item& item) {
        if (item.track < added.size() && added[item.track]->id() == item.id)
            return added[item.track];
        return m_host->library().find(item.id);
    };
    for (const profile_contents::playlist& playlist : contents.playlists) {
        const std::uint32_t index = m_host->playlists().create(playlist.name);
        std::vector<playlist_manager_impl::item>& items = m_host->playlists().at(index).items;
        items.reserve(playlist.items.size());
        for (const profile_contents::item& item : playlist.items)
            items.push_back({track_of(item), item.selected});
    }
    m_loaded_config = contents.config;
    keep_as_saved(contents);
    m_ipods = ipod_deliveries(std::move(contents.devices));
    m_unsettled_flush.reset();
    try {
        m_module = component_module::load(*m_host, m_options.module_path, contents.config);
    } catch (...) {
        m_host.reset();
        throw;
    }
    m_devices = std::make_unique<device_manager>(*m_host);
}

void session::keep_as_saved(const profile_contents& contents)
{
    m_saved_library_changes = m_host->library().changes();
    m_saved_library_renames = m_host->library().renames();
    m_saved_playlists.clear();
    for (const playlist_manager_impl::playlist& playlist : m_host->playlists().all()) {
        saved_playlist& saved = m_saved_playlists.emplace_back(saved_playlist{playlist.name, {}});
        saved.items.reserve(playlist.items.size());
        for (const playlist_manager_impl::item& item : playlist.items)
            saved.items.emplace_back(item.track, item.selected);
    }
    m_saved_devices = contents.devices;
}

std::vector<std::uint8_t> session::written_config()
{
    // The client writes the settings whether or not the quit hooks succeeded.
    try {
        return m_module->write_config();
    } catch (const std::exception& e) {
        // The configuration read at start-up stays; half a write would lose every setting.
        m_err << "tunetrail-player: collecting the configuration: " << error_text(e) << '\n';
        m_failed = true;
        return m_loaded_config;
    }
}

profile::file_set session::files_to_save(const std::vector<std::uint8_t>& config) const
{
    const std::vector<playlist_manager_impl::playlist>& playlists = m_host->playlists().all();
    const auto same_playlists = [&] {
        if (playlists.size() != m_saved_playlists.size())
            return false;
        for (std::size_t p = 0; p < playlists.size(); ++p) {
            const saved_playlist& saved = m_saved_playlists[p];
            if (playlists[p].name != saved.name || playlists[p].items.size() != saved.items.size())
                return false;
            for (std::size_t i = 0; i < saved.items.size(); ++i) {
                const playlist_manager_impl::item& item = playlists[p].items[i];
                if (item.track != saved.items[i].first || item.selected != saved.items[i].second)
                    return false;
            }
        }
        return true;
    };
    const library_manager_impl& library = m_host->library();
    // A playlist names its tracks by their ids: a renamed track changes its playlists' lines.
    profile::file_set changed{library.changes() != m_saved_library_changes,
        library.renames() != m_saved_library_renames || !same_playlists(), config != m_loaded_config,
        m_ipods.marks() != m_saved_devices};
    changed.library |= m_owed.library;
    changed.playlists |= m_owed.playlists;
    changed.config |= m_owed.config;
    changed.devices |= m_owed.devices;
    return m_profile.to_write(changed);
}

profile_contents session::collect(tag_handling tags, profile::file_set parts, std::vector<std::uint8_t> config)
{
    profile_contents contents;
    contents.config = std::move(config);
    if (parts.library) {
        contents.tracks.reserve(m_host->library().tracks().size());
        for (player_track* track : m_host->library().tracks()) {
            // Moved when the host is about to go, so that a large library is not held twice.
            contents.tracks.push_back(
                {track->id(), tags == tag_handling::move ? track->take_tags() : track->stored_tags(), track->length(),
                    track->stamp(), track->gone()});
        }
    }
    if (parts.devices)
        contents.devices = m_ipods.marks();
    if (parts.playlists) {
        for (const playlist_manager_impl::playlist& playlist : m_host->playlists().all()) {
            profile_contents::playlist saved{playlist.name, {}};
            saved.items.reserve(playlist.items.size());
            for (const playlist_manager_impl::item& item : playlist.items)
                saved.items.push_back({item.track->id(), item.selected});
            contents.playlists.push_back(std::move(saved));
        }
    }
    return contents;
}

void session::unload(bool at_end)
{
    if (!m_module->can_unload()) {
        release_module();
        return;
    }
    m_devices.reset();
    m_module.reset();
    if (const long long kept = m_host->component_references(); kept != 0) {
        m_err << "tunetrail-player: the module kept " << kept << " references after its unload\n";
        m_failed = true;
    }
    if (at_end && m_options.host_ends_with_process) {
        // Kept where a leak check finds it, and never freed: the process ends next.
        static auto* const left_to_the_end = new std::vector<std::unique_ptr<player_host>>();
        left_to_the_end->push_back(std::move(m_host));
        return;
    }
    m_host.reset();
}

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

void session::restart_command(const arguments& args)
{
    expect_count(args, 0, "restart");
    // A third signal during the restart's save says what the save leaves, as at the end.
    stop_signals::enter(stop_signals::state::saving);
    struct back_to_running {
        ~back_to_running() { stop_signals::enter(stop_signals::state::running); }
    } running_again;
    const std::string quit_error = quit_module();
    // A quit that succeeded flushed the queue. After one that failed the module stays, and a
    // later flush shows what became of the plays.
    if (quit_error.empty())
        settle_ipod_plays(m_out, "ipod: ", true);
    // Only a module whose quit succeeded goes, and its host with it: the tags may move out then.
    // The new start needs every part; the save writes the files that changed.
    std::vector<std::uint8_t> config = written_config();
    const profile::file_set which = files_to_save(config);
    profile_contents contents = collect(
        quit_error.empty() ? tag_handling::move : tag_handling::copy, profile::file_set::every(), std::move(config));
    std::string save_error;
    try {
        if (which.any())
            m_profile.save(contents, which);
        m_owed = {};
    } catch (const std::exception& e) {
        save_error = "saving the profile: " + printable_message(e);
        m_owed = which;
    }
    if (!quit_error.empty()) {
        // Its listeners may still be registered: the module stays loaded and the session goes on.
        fail("quit: " + quit_error + (save_error.empty() ? "" : "; " + save_error));
    }
    const armed_fault fault = current_fault();
    unload();
    if (!save_error.empty())
        m_unsaved = contents;
    // Started from what was just saved, as a new run of the player would be. A start that fails
    // leaves no module: the script stops after this line (see run).
    try {
        start(std::move(contents), fault);
    } catch (const std::exception& e) {
        fail(e.what() + (save_error.empty() ? "" : "; " + save_error));
    }
    m_unsaved.reset();
    if (!save_error.empty())
        fail(save_error);
}

void session::save_profile(const profile_contents& contents, profile::file_set which)
{
    if (!which.any())
        return;
    try {
        m_profile.save(contents, which);
    } catch (const std::exception& e) {
        m_err << "tunetrail-player: saving the profile: " << printable_message(e) << '\n';
        m_failed = true;
    }
}
