#pragma once

#include "host/guid.h"
#include "host/preferences_page.h"

// A page that also tells the host where to sort it among its siblings.
class preferences_page_v2 : public preferences_page {
public:
    static constexpr GUID class_guid = {0xCE4EBC9E, 0xAB20, 0x46F9, {0x92, 0x5F, 0x88, 0x3B, 0x08, 0x4F, 0x05, 0x69}};
    // This interface first, then the ones it extends.
    static bool handles_interface(const GUID& guid) noexcept
    {
        return guid_equal(guid, class_guid) || preferences_page::handles_interface(guid);
    }

    // Lower sorts first; pages of equal priority sort by name. Does not fail.
    virtual double get_sort_priority() = 0;

protected:
    ~preferences_page_v2() = default;
};
