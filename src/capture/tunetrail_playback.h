#pragma once

#include <cstdint>

#include "host/play_callback_impl_base.h"

// The play tracker: decides when a track has been played and pushes it, after the queued
// device plays. Registered for new-track and stop notifications while it lives.
class tunetrail_playback final : public play_callback_impl_base {
public:
    static constexpr std::uint32_t notification_mask = flag_on_playback_new_track | flag_on_playback_stop;

    tunetrail_playback();

    void on_playback_new_track(metadb_handle_ptr track) override;
    void on_playback_stop(play_control::t_stop_reason reason) override;

    const metadb_handle_ptr& track() const noexcept { return m_track; }

private:
    metadb_handle_ptr m_track;
    std::uint64_t m_start_time = 0;
};

// True when a track of `length_seconds` that started at `start_time` counts as played at `now`:
// more than 80% of its length, in whole seconds, has elapsed on the wall clock. A NaN or negative
// length counts as 0; one whose threshold overflows the 100-ns count never counts as played.
bool counts_as_played(double length_seconds, std::uint64_t start_time, std::uint64_t now) noexcept;
