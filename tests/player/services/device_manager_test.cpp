// The device manager's delivery: its device tracks go with the call, but one a consumer keeps.
#include <gtest/gtest.h>

#include <vector>

#include "services/device_manager.h"
#include "services/player_host.h"

namespace {

// A consumer that keeps a reference on the device track of one record.
class keeping_consumer final : public dop::portable_device_playbackdata_callback_v2 {
public:
    int service_add_ref() noexcept override { return 1; }
    int service_release() noexcept override { return 1; }
    bool service_query(service_base*&, const GUID&) override { return false; }
    void get_name(pfc::string_base&) override {}
    void handle_device_plays(void*, void*, const dop::play_record_list& records, abort_callback&) override
    {
        const dop::play_record* record = nullptr;
        records.get_item(kept_index, record);
        if (kept)
            kept->service_release();
        kept = record->track;
        kept->service_add_ref();
    }
    std::uint32_t kept_index = 1;
    metadb_handle* kept = nullptr;
};

TEST(device_manager, a_deliverys_device_tracks_are_freed_after_it_but_one_a_consumer_keeps)
{
    player_host host;
    keeping_consumer consumer;
    host.registry().add(dop::portable_device_playbackdata_callback_v2::class_guid, &consumer);
    device_manager devices(host);
    const std::size_t before = host.library().stored();
    const std::vector<device_manager::play> plays = {
        {track_tags({{"TITLE", {"Dusk"}}}), 1}, {track_tags({{"TITLE", {"Kept"}}}), 2}, {{}, 3}};
    for (int delivery = 0; delivery < 3; ++delivery)
        devices.deliver(plays);
    // One a delivery, the kept one, whatever the number of plays.
    EXPECT_EQ(host.library().stored(), before + 3);
    auto* kept = static_cast<player_track*>(consumer.kept);
    EXPECT_EQ(kept->tags(), (std::vector<player_track::tag>{{"TITLE", {"Kept"}}}));
    kept->service_release();
}

} // namespace
