#pragma once

#include "host/guid.h"
#include "host/service_base.h"

// The host's side of a shown preferences page: the page tells it that its state may have
// changed, and the host asks the instance for its state again. A counted host object; the
// page keeps one reference while it lives.
class preferences_page_callback : public service_base {
public:
    static constexpr GUID class_guid = {0x1DA94312, 0xE1FC, 0x4B7B, {0x87, 0xEC, 0x3B, 0xE3, 0xFB, 0xF4, 0x32, 0x7B}};
    static bool handles_interface(const GUID& guid) noexcept { return guid_equal(guid, class_guid); }

    // Called after an edit, an apply or a reset, on the main thread. The host may call the
    // instance back from inside (get_state); errors it throws pass out to the page.
    virtual void on_state_changed() = 0;

protected:
    ~preferences_page_callback() = default;
};
