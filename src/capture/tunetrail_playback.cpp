#include "capture/tunetrail_playback.h"

#include <limits>

#include "capture/push_played_track.h"
#include "device/flush_pending_plays.h"
#include "platform/wall_clock.h"

namespace {
constexpr std::uint64_t ticks_per_second = 10'000'000;
// The largest whole-second threshold whose count of 100-ns ticks fits in 64 bits.
constexpr std::uint64_t max_threshold_seconds = std::numeric_limits<std::uint64_t>::max() / ticks_per_second;
} // namespace

bool counts_as_played(double length_seconds, std::uint64_t start_time, std::uint64_t now) noexcept
{
    // NaN or a negative length says no more than a missing one: treat it as 0 s.
    if (!(length_seconds >= 0.0))
        length_seconds = 0.0;
    const double product = length_seconds * 0.8;
    // Unsigned on purpose: a clock set back wraps to a huge elapsed time, which counts as played.
    const std::uint64_t elapsed = now - start_time;
    // A threshold the tick count cannot hold (infinity among them) saturates: no elapsed time
    // exceeds it. Checked before the conversion, which would be undefined for such values.
    if (product >= static_cast<double>(max_threshold_seconds + 1))
        return false;
    const auto threshold = static_cast<std::uint64_t>(static_cast<std::int64_t>(product));
    return elapsed > threshold * ticks_per_second;
}

tunetrail_playback::tunetrail_playback() : play_callback_impl_base(notification_mask) {}

void tunetrail_playback::on_playback_new_track(metadb_handle_ptr track)
{
    if (m_track.is_valid()) {
        const std::uint64_t now = platform::wall_clock_now();
        if (counts_as_played(m_track->get_length(), m_start_time, now)) {
            flush_pending_plays();
            push_played_track(m_track);
        }
    }
    m_start_time = platform::wall_clock_now();
    m_track = track;
}

void tunetrail_playback::on_playback_stop(play_control::t_stop_reason reason)
{
    if (reason == play_control::stop_reason_eof) {
        flush_pending_plays();
        if (m_track.is_valid())
            push_played_track(m_track);
    }
    m_track.release();
}
