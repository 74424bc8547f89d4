/*
 * Keeps registrations in order and sends each playback event to those whose flags include it. Both
 * registry calls report to the fault injector first, so a fault thrown there leaves the list
 * unchanged.
 */
#include "services/play_callback_manager_impl.h"

#include <algorithm>

#include "services/fault_injector.h"
#include "services/player_track.h"

void play_callback_manager_impl::register_callback(play_callback* callback, std::uint32_t flags, bool)
{
    m_faults.on_call("play_callback_manager::register_callback");
    m_listeners.push_back({callback, flags});
}

void play_callback_manager_impl::unregister_callback(play_callback* callback)
{
    m_faults.on_call("play_callback_manager::unregister_callback");
    // Drops every registration of the callback; an unknown one changes nothing.
    std::erase_if(m_listeners, [callback](const registration& r) { return r.callback == callback; });
}

void play_callback_manager_impl::new_track(player_track& track)
{
    // A copy, so a listener may unregister itself from inside the notification.
    const std::vector<registration> listeners = m_listeners;
    for (const registration& r : listeners) {
        if (r.flags & play_callback::flag_on_playback_new_track)
            r.callback->on_playback_new_track(metadb_handle_ptr(&track));
    }
}

void play_callback_manager_impl::stop(play_control::t_stop_reason reason)
{
    // Copied as in new_track: a listener unregistered during the round is still called if its turn
    // has not come.
    const std::vector<registration> listeners = m_listeners;
    for (const registration& r : listeners) {
        if (r.flags & play_callback::flag_on_playback_stop)
            r.callback->on_playback_stop(reason);
    }
}
