/*
 * Turns plays into records that point at newly made device-side tracks and passes the list to the
 * registered consumers one after another. Both ways of delivering plays hold their tracks in a
 * local delivery_tracks, so the raw pointers in the records stay valid until the consumers return
 * or throw; its destructor then frees each track or hands it to the library. make_record puts its
 * track straight into the library's store, so its record outlives the call.
 */
#include "services/device_manager.h"

#include "services/play_record_view.h"
#include "services/player_host.h"

#include <memory>

device_manager::device_manager(player_host& host) : m_host(host) {}

namespace {

dop::play_record record_of(player_track& device_track, std::uint64_t played_at)
{
    dop::play_record record{};
    record.value = 1;
    record.track = &device_track;
    record.flag = 1;
    record.played_at = played_at;
    return record;
}

} // namespace

dop::play_record device_manager::make_record(const play& p)
{
    return record_of(m_host.library().add_unlisted(p.tags, 0.0), p.played_at);
}

namespace {

// The device tracks of one delivery, freed with it so that a long session's memory does not
// grow with each play it delivered; one a consumer kept is handed to the library's store.
struct delivery_tracks {
    library_manager_impl& library;
    std::vector<std::unique_ptr<player_track>> tracks;
    // Where the tags were lent from, or none when they were copied.
    std::vector<device_manager::play>* lent = nullptr;
    ~delivery_tracks()
    {
        // Track i belongs to play i, as both are taken in order. Counting tracks, not plays,
        // leaves alone the plays that got no track because an error ended the loop early.
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            std::unique_ptr<player_track>& track = tracks[i];
            const bool kept = track->references() != 0;
            if (lent)
                (*lent)[i].tags = kept ? track->stored_tags() : track->take_tags();
            if (kept)
                library.adopt(std::move(track));
        }
    }
};

} // namespace

void device_manager::deliver(const std::vector<play>& plays)
{
    delivery_tracks made{m_host.library(), {}};
    made.tracks.reserve(plays.size());
    std::vector<dop::play_record> records;
    records.reserve(plays.size());
    for (const play& p : plays) {
        made.tracks.push_back(m_host.library().make_unlisted(p.tags, 0.0));
        records.push_back(record_of(*made.tracks.back(), p.played_at));
    }
    deliver_records(records);
}

void device_manager::deliver_lent(std::vector<play>& plays)
{
    std::vector<dop::play_record> records;
    records.reserve(plays.size());
    delivery_tracks made{m_host.library(), {}};
    made.tracks.reserve(plays.size());
    // Set before any tags are moved out, so that an error while building or delivering still
    // returns the tags of the tracks made so far.
    made.lent = &plays;
    for (play& p : plays) {
        made.tracks.push_back(m_host.library().make_unlisted(std::move(p.tags), 0.0));
        records.push_back(record_of(*made.tracks.back(), p.played_at));
    }
    deliver_records(records);
}

void device_manager::deliver_records(const std::vector<dop::play_record>& records)
{
    const play_record_view list(records);
    abort_callback_dummy abort;
    // The cast relies on services registered under this GUID being of this type.
    for (service_ptr& consumer : m_host.registry().all(dop::portable_device_playbackdata_callback_v2::class_guid)) {
        auto* typed = static_cast<dop::portable_device_playbackdata_callback_v2*>(consumer.get());
        typed->handle_device_plays(nullptr, nullptr, list, abort);
    }
}
