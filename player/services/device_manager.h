#pragma once

#include <cstdint>
#include <vector>

#include "host/dop_playback_callback.h"
#include "services/player_track.h"

class player_host;

// The stand-in portable-device manager: turns plays read from a device into play records and
// hands them to every registered play-data consumer, as the host maker's device manager does.
class device_manager {
public:
    explicit device_manager(player_host& host);

    struct play {
        track_tags tags;
        std::uint64_t played_at;
    };

    // Builds one play record per play, each with a device-side track handle of its own (distinct
    // from the library's, carrying the tags), and hands the list to every registered play-data
    // callback. A consumer's error passes out; later consumers are then not called. The device
    // tracks go after the call, but those a consumer still holds a reference on, which live on.
    void deliver(const std::vector<play>& plays);
    // The same, with each play's tags moved into its device track for the call and back after
    // it (copied back from a track a consumer kept): no copy of the tags per play.
    void deliver_lent(std::vector<play>& plays);

    // Hands exactly these records to every consumer, in order: for deliveries a device would
    // not normally make (other values at offset 0, a zero flag, no track handle).
    void deliver_records(const std::vector<dop::play_record>& records);

    // The record deliver() would build for `p`, with a new device-side track.
    dop::play_record make_record(const play& p);

private:
    player_host& m_host;
};
