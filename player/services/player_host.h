#pragma once

#include "services/fault_injector.h"
#include "services/library_manager_impl.h"
#include "services/play_callback_manager_impl.h"
#include "services/playlist_manager_impl.h"
#include "services/service_registry.h"
#include "services/version_info_impl.h"

// The stand-in host: its services, registered under their class GUIDs, and the state they
// share. One per process at a time, on the main thread.
class player_host {
public:
    player_host();
    player_host(const player_host&) = delete;
    player_host& operator=(const player_host&) = delete;

    fault_injector& faults() noexcept { return m_faults; }
    service_registry& registry() noexcept { return m_registry; }
    library_manager_impl& library() noexcept { return m_library; }
    playlist_manager_impl& playlists() noexcept { return m_playlists; }
    play_callback_manager_impl& playback() noexcept { return m_playback; }
    version_info_impl& version() noexcept { return m_version; }

    // References the component holds on the player's tracks and services. Between host calls
    // this is what the component keeps (its current track, its queue); anything more leaks.
    long long component_references() const noexcept;

private:
    fault_injector m_faults;
    service_registry m_registry{m_faults};
    library_manager_impl m_library{m_faults};
    playlist_manager_impl m_playlists{m_faults};
    play_callback_manager_impl m_playback{m_faults};
    version_info_impl m_version{m_faults};
};
