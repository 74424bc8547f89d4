/*
 * Builds the help link by joining the host version, page GUID and page name into one query string,
 * with the two texts passed through the escaper first.
 */
#include "prefs/help_link.h"

#include "host/guid_text.h"

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

} // namespace

std::string url_query_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char ch : text) {
        // A plain char may be signed, and a negative value would index outside hex_digits; as
        // unsigned, byte 0xC3 becomes "%C3".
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
    // The GUID needs no escaping: hex digits and hyphens are all unreserved.
    return "https://tunetrail.example/help?version=" + url_query_escape(host_version) + "&page=" + format_guid(page)
        + "&name=" + url_query_escape(page_name);
}
