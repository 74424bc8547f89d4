#pragma once

#include "host/dop_playback_callback.h"
#include "host/metadb_handle.h"

// Takes in plays from a portable device: each accepted play whose track carries the same five
// tags as a library track queues that library track with the play's time (the first such
// track in the library list, when several carry them). Nothing reaches a playlist before the
// next flush.
class tunetrail_ipodmanager : public dop::portable_device_playbackdata_callback_v2 {
public:
    void get_name(pfc::string_base& out) override;
    // Does nothing while ipod_scrobble is off. Host errors pass out; what was queued before an
    // error stays queued, and every reference taken during the call is released.
    void handle_device_plays(
        void* device, void* session, const dop::play_record_list& records, abort_callback& abort) override;
};
