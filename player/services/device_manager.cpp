/*
 * Turns device plays into records and hands them to the registered play-data callbacks. deliver
 * builds the whole list through make_record before deliver_records calls the first consumer, so an
 * error while building reaches none of them.
 */
#include "services/device_manager.h"

#include "services/play_record_view.h"
#include "services/player_host.h"

device_manager::device_manager(player_host& host) : m_host(host) {}

dop::play_record device_manager::make_record(const play& p)
{
    player_track& device_track = m_host.library().add_unlisted(p.tags, 0.0);
    dop::play_record record{};
    record.value = 1;
    // The record holds only the track's address, so the track from add_unlisted has to outlive the
    // delivery.
    record.track = &device_track;
    record.flag = 1;
    record.played_at = p.played_at;
    return record;
}

void device_manager::deliver(const std::vector<play>& plays)
{
    std::vector<dop::play_record> records;
    records.reserve(plays.size());
    for (const play& p : plays)
        records.push_back(make_record(p));
    deliver_records(records);
}

void device_manager::deliver_records(const std::vector<dop::play_record>& records)
{
    const play_record_view list(records);
    abort_callback_dummy abort;
    for (service_ptr& consumer : m_host.registry().all(dop::portable_device_playbackdata_callback_v2::class_guid)) {
        auto* typed = static_cast<dop::portable_device_playbackdata_callback_v2*>(consumer.get());
        typed->handle_device_plays(nullptr, nullptr, list, abort);
    }
}
