#include "capture/playback_init_quit.h"

#include <utility>

#include "capture/tunetrail_playback.h"
#include "device/flush_pending_plays.h"

namespace {
tunetrail_playback* g_tracker = nullptr;
}

tunetrail_playback* the_tracker() noexcept
{
    return g_tracker;
}

void playback_init_quit::on_init()
{
    if (!g_tracker)
        g_tracker = new tunetrail_playback();
}

void playback_init_quit::on_quit()
{
    // The host has read the device's counts by now: plays left queued would be lost. A flush
    // that fails ends the quit before anything changes: the plays it did not write stay queued
    // and the tracker stays registered, so the session records as before and the next quit
    // tries both again.
    flush_pending_plays();
    play_callback_impl_base::unregister_detached();
    if (g_tracker) {
        // Unregistered before it is freed: if the host cannot take it out of its registry, it
        // stays alive and registered (the host still calls it), and the next quit tries again.
        g_tracker->unregister();
        delete std::exchange(g_tracker, nullptr);
    }
}
