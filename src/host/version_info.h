#pragma once

#include "host/guid.h"
#include "host/service_base.h"

// The host's version information service. Main thread only.
class version_info : public service_base {
public:
    static constexpr GUID class_guid = {0x0C36A649, 0x9EA0, 0x4F48, {0xB2, 0x29, 0x0C, 0xB2, 0xAA, 0x9A, 0xB6, 0xF4}};
    static bool handles_interface(const GUID& guid) noexcept { return guid_equal(guid, class_guid); }

    // The host's name and version as zero-terminated UTF-8, owned by the host and valid while
    // the service lives. May throw host errors.
    virtual const char* get_version_string() = 0;

protected:
    ~version_info() = default;
};
