#include "capture/playback_init_quit.h"

#include <utility>

#include "capture/tunetrail_playback.h"
#include "device/pending_plays.h"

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
    // Unregisters the tracker and releases its track: after quit the host may unload us.
    auto retire = [] { delete std::exchange(g_tracker, nullptr); };
    try {
        // The host has read the device's counts by now: plays left queued would be lost.
        flush_pending_plays();
    } catch (...) {
        retire();
        throw;
    }
    retire();
}
