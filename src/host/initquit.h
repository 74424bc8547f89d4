#pragma once

#include "host/guid.h"
#include "host/service_base.h"

// Start-up and shut-down hooks, run by the host on its main thread.
class initquit : public service_base {
public:
    static constexpr GUID class_guid = {0x113773C4, 0xB387, 0x4B48, {0x8B, 0xDF, 0xAB, 0x58, 0xBC, 0x6C, 0xE5, 0x38}};
    static bool handles_interface(const GUID& guid) noexcept { return guid_equal(guid, class_guid); }

    // May throw host errors; a later call is allowed to try again.
    virtual void on_init() = 0;
    // Runs before the host saves its configuration and unloads the module.
    virtual void on_quit() = 0;

protected:
    ~initquit() = default;
};
