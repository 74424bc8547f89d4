/*
 * Supplies the fixed answers that describe the page and builds its help link on demand. The same
 * name and GUID constants serve the page itself and its link, so the two stay in step.
 */
#include "prefs/preferences_page_myimpl.h"

#include <string>

#include "host/service_lookup.h"
#include "host/version_info.h"
#include "prefs/help_link.h"

namespace {

constexpr const char* page_name = "Tunetrail";
constexpr GUID page_guid = {0x60D537FA, 0xE983, 0x4DED, {0xB2, 0xA1, 0x6F, 0x76, 0x80, 0x3E, 0xC2, 0x72}};
// The branch of the host's preferences tree the page is listed under.
constexpr GUID parent_guid = {0x627C0767, 0x0793, 0x44F8, {0x80, 0x87, 0xBE, 0x49, 0x34, 0x31, 0x12, 0x82}};

} // namespace

const char* preferences_page_myimpl::get_name()
{
    return page_name;
}

GUID preferences_page_myimpl::get_guid()
{
    return page_guid;
}

GUID preferences_page_myimpl::get_parent_guid()
{
    return parent_guid;
}

// False goes with the empty reset() below: there is no reset at the page's level.
bool preferences_page_myimpl::reset_query()
{
    return false;
}

void preferences_page_myimpl::reset() {}

bool preferences_page_myimpl::get_help_url(pfc::string_base& out)
{
    // The temporary service pointer lives until the end of this statement, so it is still held
    // while the version text is copied into the link.
    const std::string link =
        preferences_help_link(standard_api_create_t<version_info>()->get_version_string(), page_guid, page_name);
    out.set_string(link.data(), link.size());
    return true;
}

double preferences_page_myimpl::get_sort_priority()
{
    return 0.0;
}
