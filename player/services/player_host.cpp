/*
 * Registers the host's own service members by address, so the registry borrows them, and adds up
 * the references held on its tracks and services.
 */
#include "services/player_host.h"

player_host::player_host()
{
    m_registry.add(library_manager::class_guid, &m_library);
    m_registry.add(playlist_manager::class_guid, &m_playlists);
    m_registry.add(play_callback_manager::class_guid, &m_playback);
    m_registry.add(version_info::class_guid, &m_version);
}

long long player_host::component_references() const noexcept
{
    return m_library.track_references() + m_library.references() + m_playlists.references() + m_playback.references()
        + m_version.references();
}
