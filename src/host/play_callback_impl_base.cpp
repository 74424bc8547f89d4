#include "host/play_callback_impl_base.h"

#include <utility>

#include "host/service_lookup.h"

// Passes each notification on to its listener, or, once detached, drops it.
class play_callback_impl_base::link final : public play_callback {
public:
    explicit link(play_callback_impl_base* owner) noexcept : m_owner(owner) {}

    void on_playback_starting(play_control::t_track_command command, bool paused) override
    {
        forward(&play_callback::on_playback_starting, command, paused);
    }
    void on_playback_new_track(metadb_handle_ptr track) override
    {
        forward(&play_callback::on_playback_new_track, std::move(track));
    }
    void on_playback_stop(play_control::t_stop_reason reason) override
    {
        forward(&play_callback::on_playback_stop, reason);
    }
    void on_playback_seek(double time) override { forward(&play_callback::on_playback_seek, time); }
    void on_playback_pause(bool state) override { forward(&play_callback::on_playback_pause, state); }
    void on_playback_edited(metadb_handle_ptr track) override
    {
        forward(&play_callback::on_playback_edited, std::move(track));
    }
    void on_playback_dynamic_info(const file_info& info) override
    {
        forward(&play_callback::on_playback_dynamic_info, info);
    }
    void on_playback_dynamic_info_track(const file_info& info) override
    {
        forward(&play_callback::on_playback_dynamic_info_track, info);
    }
    void on_playback_time(double time) override { forward(&play_callback::on_playback_time, time); }
    void on_volume_change(float new_value) override { forward(&play_callback::on_volume_change, new_value); }

    play_callback_impl_base* m_owner;
    // The next detached link; the list needs no allocation, so a destructor can always join it.
    link* m_next_detached = nullptr;

private:
    // Called through the interface, so the listener's own override runs.
    template <class... Parameters, class... Arguments>
    void forward(void (play_callback::*notification)(Parameters...), Arguments&&... arguments)
    {
        if (m_owner)
            (static_cast<play_callback*>(m_owner)->*notification)(std::forward<Arguments>(arguments)...);
    }
};

play_callback_impl_base::link* play_callback_impl_base::s_detached = nullptr;

namespace {

void unregister_link(play_callback* registered)
{
    standard_api_create_t<play_callback_manager>()->unregister_callback(registered);
}

} // namespace

play_callback_impl_base::play_callback_impl_base(std::uint32_t flags) : m_link(new link(this))
{
    try {
        standard_api_create_t<play_callback_manager>()->register_callback(m_link, flags, false);
    } catch (...) {
        delete m_link;
        throw;
    }
}

play_callback_impl_base::~play_callback_impl_base()
{
    if (!m_link)
        return;
    try {
        unregister_link(m_link);
        delete m_link;
        return;
    } catch (...) {
        // Not swallowed: the host still holds the link, which must stay valid. Detached, it
        // drops what the host sends, and the module's quit takes it out (or fails, which keeps
        // the module loaded while the host can still call it).
    }
    m_link->m_owner = nullptr;
    m_link->m_next_detached = s_detached;
    s_detached = m_link;
}

void play_callback_impl_base::unregister()
{
    if (!m_link)
        return;
    unregister_link(m_link);
    delete std::exchange(m_link, nullptr);
}

void play_callback_impl_base::unregister_detached()
{
    while (s_detached) {
        unregister_link(s_detached);
        delete std::exchange(s_detached, s_detached->m_next_detached);
    }
}

std::size_t play_callback_impl_base::detached_count() noexcept
{
    std::size_t count = 0;
    for (const link* l = s_detached; l; l = l->m_next_detached)
        ++count;
    return count;
}
