#pragma once

#include "host/guid.h"
#include "host/pfc_string.h"
#include "host/service_base.h"
#include "host/window_handle.h"

// A page of the host's preferences window. The host finds every page under this class GUID
// and asks the newer interfaces (preferences_page_v2, preferences_page_v3) by query. Static
// service objects; main thread only.
class preferences_page : public service_base {
public:
    static constexpr GUID class_guid = {0x7255E8D0, 0x3FCF, 0x4781, {0xB9, 0x3B, 0xD0, 0x6C, 0xB8, 0x8D, 0xFA, 0xFA}};
    static bool handles_interface(const GUID& guid) noexcept { return guid_equal(guid, class_guid); }

    // The page window of the old kind, as a child of `parent`, owned by the host. A page that
    // offers only instantiate throws pfc::exception_not_implemented.
    virtual window_handle create(window_handle parent) = 0;
    // The name shown in the preferences tree: zero-terminated UTF-8 that lives as long as the
    // page. Does not fail.
    virtual const char* get_name() = 0;
    // The page's own identity. Does not fail.
    virtual GUID get_guid() = 0;
    // The branch of the preferences tree the page is listed under. Does not fail.
    virtual GUID get_parent_guid() = 0;
    // Whether reset would change anything. Does not fail.
    virtual bool reset_query() = 0;
    // Resets the page's settings. May throw host errors.
    virtual void reset() = 0;
    // Sets `out` to the page's help link and returns true, or returns false (and leaves
    // `out`) when the page has none. Host lookup errors pass out.
    virtual bool get_help_url(pfc::string_base& out) = 0;

protected:
    ~preferences_page() = default;
};
