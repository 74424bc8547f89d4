#pragma once

#include <cstdint>
#include <vector>

#include "services/counted_service.h"
#include "host/play_callback.h"

class fault_injector;
class player_track;

// The playback callback registry, and the playback events the player sends through it.
class play_callback_manager_impl final : public counted_service<play_callback_manager> {
public:
    explicit play_callback_manager_impl(fault_injector& faults) : m_faults(faults) {}

    void register_callback(play_callback* callback, std::uint32_t flags, bool forward_status_on_register) override;
    void unregister_callback(play_callback* callback) override;

    // Sends the notification to every listener whose mask asks for it. Errors from a listener
    // pass out to the caller.
    void new_track(player_track& track);
    void stop(play_control::t_stop_reason reason);

    struct registration {
        play_callback* callback;
        std::uint32_t flags;
    };
    const std::vector<registration>& registrations() const noexcept { return m_listeners; }

private:
    fault_injector& m_faults;
    std::vector<registration> m_listeners;
};
