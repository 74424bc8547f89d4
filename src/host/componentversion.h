#pragma once

#include "host/guid.h"
#include "host/pfc_string.h"
#include "host/service_base.h"

// The component's identity texts. Each operation sets the host's receiver `out`, borrowed for
// the call, to exactly one UTF-8 text, replacing what it held. Errors of the receiver (for
// instance std::bad_alloc) pass to the caller and leave it as the receiver left it. Main thread
// only.
class componentversion : public service_base {
public:
    static constexpr GUID class_guid = {0x10BB3EBD, 0xDDF7, 0x4975, {0xA3, 0xCC, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3E}};
    static bool handles_interface(const GUID& guid) noexcept { return guid_equal(guid, class_guid); }

    // The module's file name as the host last set it; empty text before that.
    virtual void get_file_name(pfc::string_base& out) = 0;
    virtual void get_component_name(pfc::string_base& out) = 0;
    virtual void get_component_version(pfc::string_base& out) = 0;
    // One line, without a line break.
    virtual void get_about_message(pfc::string_base& out) = 0;

protected:
    ~componentversion() = default;
};
