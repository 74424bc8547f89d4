#pragma once

#include "services/counted_service.h"
#include "services/fault_injector.h"
#include "host/version_info.h"

// The player's version information: the text a page's help link carries.
class version_info_impl final : public counted_service<version_info> {
public:
    static constexpr const char* version_text = "tunetrail-player 0.1.1";

    explicit version_info_impl(fault_injector& faults) : m_faults(faults) {}

    const char* get_version_string() override
    {
        m_faults.on_call("version_info::get_version_string");
        return version_text;
    }

private:
    fault_injector& m_faults;
};
