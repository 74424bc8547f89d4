// Named after the device manager's (foo_dop's) playback data callback that it declares, with
// the play records that callback receives: the one interface of the dop namespace the component uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abort_callback.h"
#include "host/guid.h"
#include "host/metadb_handle.h"
#include "host/pfc_string.h"
#include "host/service_base.h"

// The portable-device manager's play data, as it hands it to the components that consume it.
namespace dop {

// One play read from a device, laid out as the device manager lays it out. Only the fields
// named here carry meaning for a consumer; the reserved bytes are the device manager's.
struct play_record {
    // The record describes a play only when this is exactly 1.
    std::uint64_t value;
    // The played track as the device sees it; borrowed for the call, may be null.
    metadb_handle* track;
#if UINTPTR_MAX == 0xFFFFFFFFu
    std::uint8_t device_reserved_12[4];
#endif
    // The record describes a play only when this is non-zero.
    std::uint8_t flag;
    std::uint8_t device_reserved_17[7];
    // When the play happened, in the device manager's unit and epoch.
    std::uint64_t played_at;
};

// The same offsets in the 32-bit host process (4-byte handle, then the device manager's four
// bytes) and in a 64-bit build (8-byte handle), so one declaration serves both.
static_assert(offsetof(play_record, value) == 0);
static_assert(offsetof(play_record, track) == 8);
static_assert(offsetof(play_record, flag) == 16);
static_assert(offsetof(play_record, device_reserved_17) == 17);
static_assert(offsetof(play_record, played_at) == 24);
static_assert(sizeof(play_record) == 32);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(metadb_handle*) == 4);
static_assert(offsetof(play_record, device_reserved_12) == 12);
#else
static_assert(sizeof(metadb_handle*) == 8);
#endif

// The device manager's read-only list of records for one delivery. Not reference counted: it
// lives for the call it is passed to. Main thread only.
class play_record_list {
public:
    // The number of records now; never fails.
    virtual std::uint32_t count() const = 0;
    // Copies the pointer stored at zero-based `index` into `out`. The record stays the device
    // manager's: it is valid for the call only and must not be freed. An index at or past the
    // count leaves `out` unchanged. Never fails.
    virtual void get_item(std::uint32_t index, const play_record*& out) const = 0;

protected:
    ~play_record_list() = default;
};

// A consumer of device plays, called by the device manager on the host's main thread.
class portable_device_playbackdata_callback_v2 : public service_base {
public:
    static constexpr GUID class_guid = {0x2F43DC1E, 0x0EB1, 0x4C0E, {0xBE, 0x78, 0x3C, 0x4D, 0xFB, 0x9E, 0xC4, 0x06}};
    static bool handles_interface(const GUID& guid) noexcept { return guid_equal(guid, class_guid); }

    // Sets `out` to a short text saying what the consumer does with the plays. Never fails.
    virtual void get_name(pfc::string_base& out) = 0;
    // Takes in the plays of one delivery. `device` and `session` are the device manager's own
    // objects, opaque to consumers; `records` is borrowed for the call. Host errors (service
    // lookup, allocation) pass out to the device manager, with every reference released.
    virtual void handle_device_plays(
        void* device, void* session, const play_record_list& records, abort_callback& abort) = 0;

protected:
    ~portable_device_playbackdata_callback_v2() = default;
};

} // namespace dop
