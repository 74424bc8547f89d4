#pragma once

#include "prefs/cpref.h"
#include "prefs/preferences_page_impl.h"

// The "Tunetrail" page of the host's preferences tree; its instances are CPref dialogs.
class preferences_page_myimpl : public preferences_page_impl<CPref> {
public:
    const char* get_name() override;
    GUID get_guid() override;
    GUID get_parent_guid() override;
    bool reset_query() override;
    void reset() override;
    // The link of prefs/help_link.h, built from the host's version text: looks the version
    // information service up, so its lookup errors pass out.
    bool get_help_url(pfc::string_base& out) override;
    double get_sort_priority() override;
};
