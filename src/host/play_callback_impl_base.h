#pragma once

#include "host/play_callback.h"

// A listener that registers itself for `flags` while it lives. Construction throws the
// registry lookup's errors; the notifications it does not override do nothing.
class play_callback_impl_base : public play_callback {
public:
    explicit play_callback_impl_base(std::uint32_t flags = 0xFFFFFFFFu);
    play_callback_impl_base(const play_callback_impl_base&) = delete;
    play_callback_impl_base& operator=(const play_callback_impl_base&) = delete;
    // Unless unregister() has succeeded, looks the registry up again to unregister, so it can
    // throw its errors.
    virtual ~play_callback_impl_base() noexcept(false);

    // Takes the listener out of the registry now, so that it can be freed without a host call.
    // Throws the registry lookup's errors and the registry's own; the listener then stays
    // registered, and a later call tries again.
    void unregister();

    void on_playback_starting(play_control::t_track_command, bool) override {}
    void on_playback_new_track(metadb_handle_ptr) override {}
    void on_playback_stop(play_control::t_stop_reason) override {}
    void on_playback_seek(double) override {}
    void on_playback_pause(bool) override {}
    void on_playback_edited(metadb_handle_ptr) override {}
    void on_playback_dynamic_info(const file_info&) override {}
    void on_playback_dynamic_info_track(const file_info&) override {}
    void on_playback_time(double) override {}
    void on_volume_change(float) override {}

private:
    bool m_registered = true;
};
