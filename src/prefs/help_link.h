#pragma once

#include <string>
#include <string_view>

#include "host/guid.h"

// The help link of a preferences page:
//
//     https://tunetrail.example/help?version=<host version>&page=<page GUID>&name=<page name>
//
// The GUID is written as 8-4-4-4-12 upper-case hex digits without braces. Every value is
// UTF-8 with each byte outside A-Z, a-z, 0-9 and "-._~" written as %XX (upper-case hex).
std::string preferences_help_link(std::string_view host_version, const GUID& page, std::string_view page_name);

// `text` as a URL query value: the bytes named above kept, all others percent-encoded.
std::string url_query_escape(std::string_view text);
