#pragma once

#include "host/guid.h"
#include "host/metadb_handle.h"
#include "host/service_base.h"

// The media library service. Main thread only.
class library_manager : public service_base {
public:
    static constexpr GUID class_guid = {0xFEBD85B5, 0xC12D, 0x45B5, {0xB5, 0x5D, 0x0D, 0x3F, 0x43, 0x2B, 0x0C, 0x6B}};

    // Appends every library track to `out`, each with its own reference.
    virtual void get_all_items(metadb_handle_list& out) = 0;

protected:
    ~library_manager() = default;
};
