#include "prefs/help_link.h"

#include <cstdio>

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
        || c == '~';
}

std::string format_guid(const GUID& g)
{
    char text[37];
    std::snprintf(text, sizeof text, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(g.Data1),
        static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
        g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

} // namespace

std::string url_query_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            escaped.push_back(ch);
        } else {
            escaped.push_back('%');
            escaped.push_back(hex_digits[c >> 4]);
            escaped.push_back(hex_digits[c & 0x0F]);
        }
    }
    return escaped;
}

std::string preferences_help_link(std::string_view host_version, const GUID& page, std::string_view page_name)
{
    return "https://tunetrail.example/help?version=" + url_query_escape(host_version) + "&page=" + format_guid(page)
        + "&name=" + url_query_escape(page_name);
}
