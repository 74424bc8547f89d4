#pragma once

#include <cstdint>

#include "host/file_info.h"
#include "host/guid.h"
#include "host/metadb_handle.h"
#include "host/service_base.h"

namespace play_control {
using t_stop_reason = std::uint32_t;
inline constexpr t_stop_reason stop_reason_user = 0;
inline constexpr t_stop_reason stop_reason_eof = 1;
inline constexpr t_stop_reason stop_reason_starting_another = 2;
inline constexpr t_stop_reason stop_reason_shutting_down = 3;
using t_track_command = std::uint32_t;
} // namespace play_control

// Playback notifications, not reference counted. The order of the ten operations fixes the
// registration mask: bit n asks for the (n+1)-th notification.
class play_callback {
public:
    enum : std::uint32_t {
        flag_on_playback_starting = 1u << 0,
        flag_on_playback_new_track = 1u << 1,
        flag_on_playback_stop = 1u << 2,
        flag_on_playback_seek = 1u << 3,
        flag_on_playback_pause = 1u << 4,
        flag_on_playback_edited = 1u << 5,
        flag_on_playback_dynamic_info = 1u << 6,
        flag_on_playback_dynamic_info_track = 1u << 7,
        flag_on_playback_time = 1u << 8,
        flag_on_volume_change = 1u << 9,
    };

    virtual void on_playback_starting(play_control::t_track_command command, bool paused) = 0;
    virtual void on_playback_new_track(metadb_handle_ptr track) = 0;
    virtual void on_playback_stop(play_control::t_stop_reason reason) = 0;
    virtual void on_playback_seek(double time) = 0;
    virtual void on_playback_pause(bool state) = 0;
    virtual void on_playback_edited(metadb_handle_ptr track) = 0;
    virtual void on_playback_dynamic_info(const file_info& info) = 0;
    virtual void on_playback_dynamic_info_track(const file_info& info) = 0;
    virtual void on_playback_time(double time) = 0;
    virtual void on_volume_change(float new_value) = 0;

protected:
    ~play_callback() = default;
};

// The playback callback registry. Main thread only.
class play_callback_manager : public service_base {
public:
    static constexpr GUID class_guid = {0x78BCBFA1, 0xDFB9, 0x487F, {0xAB, 0x16, 0xCD, 0x82, 0xBF, 0x90, 0xCC, 0xF7}};

    // From now on `callback` receives the notifications that `flags` selects. The callback is
    // borrowed: it must be unregistered before it is destroyed.
    virtual void register_callback(play_callback* callback, std::uint32_t flags, bool forward_status_on_register) = 0;
    virtual void unregister_callback(play_callback* callback) = 0;

protected:
    ~play_callback_manager() = default;
};
