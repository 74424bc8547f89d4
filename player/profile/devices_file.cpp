#include "profile/profile.h"

#include <optional>
#include <set>
#include <string_view>

#include "profile/profile_text.h"
#include "text/quoted_text.h"
#include "text/script_syntax.h"

using namespace profile_text;

std::vector<profile_contents::device_mark> profile::read_devices(std::string_view text, profile_damage& damage)
{
    std::vector<profile_contents::device_mark> devices;
    std::set<std::string> seen;
    read_lines(text, devices_file, damage, [&](std::string_view line, std::size_t number) {
        const std::vector<std::string_view> fields = split(line, '\t');
        std::string fault;
        const std::optional<std::string> device = unescape(fields[0], fault);
        if (!device || device->empty()) {
            damage.add(devices_file, number, "bad device " + quote_text(fields[0]) + fault_suffix(fault));
            return;
        }
        if (fields.size() != 2) {
            damage.add(devices_file, number, fields.size() < 2 ? "no play time" : "more than two fields");
            return;
        }
        const std::optional<std::uint64_t> until = script_syntax::parse_unsigned(fields[1]);
        if (!until) {
            damage.add(devices_file, number, "bad play time " + quote_text(fields[1]));
            return;
        }
        if (!seen.insert(*device).second) {
            damage.add(devices_file, number, "device " + quote_text(*device) + " is listed twice");
            return;
        }
        devices.push_back({*device, *until});
    });
    return devices;
}

std::string profile::devices_text(const std::vector<profile_contents::device_mark>& devices)
{
    std::string text;
    for (const auto& device : devices)
        text += escape(device.device) + '\t' + std::to_string(device.delivered_until) + '\n';
    return text;
}
