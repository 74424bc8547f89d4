#pragma once

#include <cstddef>

#include "host/play_callback.h"

// A listener that registers itself for `flags` while it lives. Construction throws the
// registry lookup's errors; the notifications it does not override do nothing.
//
// What the host holds is not the listener itself but a small link that passes each
// notification on to it. So a listener can always be freed: a destructor that cannot take the
// link out of the registry detaches it instead, and the host is left holding a live link that
// ignores every notification, until unregister_detached() takes it out.
class play_callback_impl_base : public play_callback {
public:
    explicit play_callback_impl_base(std::uint32_t flags = 0xFFFFFFFFu);
    play_callback_impl_base(const play_callback_impl_base&) = delete;
    play_callback_impl_base& operator=(const play_callback_impl_base&) = delete;
    // Unless unregister() has succeeded, unregisters now; never throws. When the host cannot
    // take the registration out, its link is detached and kept (see above).
    virtual ~play_callback_impl_base();

    // Takes the listener out of the registry now, so that it can be freed without a host call.
    // Throws the registry lookup's errors and the registry's own; the listener then stays
    // registered, and a later call tries again.
    void unregister();

    // Takes out of the registry the links that destructors had to leave behind, and frees
    // them. Throws the registry's errors; the links not taken out stay, for a later call. The
    // module must not be unloaded while any is left, since the host still calls it.
    static void unregister_detached();
    // How many links the host holds for listeners that are gone.
    static std::size_t detached_count() noexcept;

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
    class link;
    // The registered link; null once unregister() has succeeded.
    link* m_link;
    // The links that destructors left registered, newest first.
    static link* s_detached;
};
