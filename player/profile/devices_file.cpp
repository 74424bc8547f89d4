// devices.tsv: one line per iPod, its identity and the time up to which an older player
// delivered its plays (0 for none), then, where they are known, its name, the number of plays
// delivered from it and the time of the latest of them; each followed by one line per track of it that the import
// has accounted for: an empty first field, then the track's dbid, its play count and its last
// play; and by one line per play that waits for a library track: an empty first field,
// "waiting", the track's dbid, its play count with that play, the play's time, then its tags as
// NAME=VALUE fields. Every file an older player wrote reads here; a file with track lines is
// refused by an older player as damaged (it takes the empty first field for a bad device), and
// one that reads track lines refuses a waiting line (more than four fields), so that its
// repair loses only the waiting plays. An iPod that a repair kept is followed by a line "<TAB>=unsure"
// until its next import.
#include "profile/profile.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <string_view>

#include "profile/profile_text.h"
#include "text/quoted_text.h"
#include "text/script_syntax.h"

using namespace profile_text;

namespace {

using device_mark = profile_contents::device_mark;
using device_track = profile_contents::device_track;

std::optional<device_track> read_track(const std::vector<std::string_view>& fields, std::string& fault)
{
    if (fields.size() != 4) {
        fault = fields.size() < 4 ? "a track line of fewer than four fields" : "a track line of more than four fields";
        return std::nullopt;
    }
    const std::optional<std::uint64_t> dbid = script_syntax::parse_unsigned(fields[1]);
    const std::optional<std::uint64_t> count = script_syntax::parse_unsigned(fields[2]);
    const std::optional<std::uint64_t> last = script_syntax::parse_unsigned(fields[3]);
    if (!dbid) {
        fault = "bad track id " + quote_text(fields[1]);
    } else if (!count || *count > 0xFFFFFFFFU) {
        fault = "bad play count " + quote_text(fields[2]);
    } else if (!last) {
        fault = "bad play time " + quote_text(fields[3]);
    } else {
        return device_track{*dbid, static_cast<std::uint32_t>(*count), *last};
    }
    return std::nullopt;
}

constexpr std::string_view waiting_field = "waiting";
constexpr std::string_view unsure_field = "=unsure";

std::optional<profile_contents::waiting_play> read_waiting(
    const std::vector<std::string_view>& fields, std::string& fault)
{
    if (fields.size() < 5) {
        fault = "a waiting play's line of fewer than five fields";
        return std::nullopt;
    }
    const std::optional<device_track> values = read_track({fields.begin() + 1, fields.begin() + 5}, fault);
    if (!values)
        return std::nullopt;
    std::vector<player_track::tag> tags;
    for (std::size_t f = 5; f < fields.size(); ++f) {
        std::string field_fault;
        const std::optional<std::string> field = unescape(fields[f], field_fault);
        const std::size_t equals = field ? field->find('=') : std::string::npos;
        if (equals == std::string::npos || equals == 0) {
            fault = "bad tag field " + std::to_string(f + 1) + fault_suffix(field_fault);
            return std::nullopt;
        }
        std::string name = field->substr(0, equals);
        auto existing = std::find_if(tags.begin(), tags.end(), [&](const auto& tag) { return tag.first == name; });
        if (existing == tags.end())
            tags.push_back({std::move(name), {field->substr(equals + 1)}});
        else
            existing->second.push_back(field->substr(equals + 1));
    }
    return profile_contents::waiting_play{values->dbid, values->play_count, values->last_played, track_tags(tags)};
}

} // namespace

std::vector<device_mark> profile::read_devices(std::string_view text, profile_damage& damage)
{
    std::vector<device_mark> devices;
    std::set<std::string> seen;
    // The iPod that track lines belong to: none before the first good iPod line, nor after a
    // damaged one, whose tracks are kept with it in the damaged copy.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t current = none;
    std::set<std::uint64_t> current_tracks;
    read_lines(text, devices_file, damage, [&](std::string_view line, std::size_t number) {
        const std::vector<std::string_view> fields = split(line, '\t');
        std::string fault;
        if (fields.size() == 2 && fields[0].empty() && fields[1] == unsure_field && current != none) {
            devices[current].unsure = true;
            return;
        }
        if (fields[0].empty() && fields.size() > 2) {
            if (current == none) {
                damage.add(devices_file, number, "a track line without its iPod line before it");
                return;
            }
            if (fields[1] == waiting_field) {
                std::optional<profile_contents::waiting_play> play = read_waiting(fields, fault);
                if (!play) {
                    damage.add(devices_file, number, fault);
                    return;
                }
                devices[current].waiting.push_back(std::move(*play));
                return;
            }
            const std::optional<device_track> track = read_track(fields, fault);
            if (!track) {
                damage.add(devices_file, number, fault);
                return;
            }
            if (!current_tracks.insert(track->dbid).second) {
                damage.add(devices_file, number, "track " + std::to_string(track->dbid) + " is listed twice");
                return;
            }
            devices[current].tracks.push_back(*track);
            return;
        }
        current = none;
        current_tracks.clear();
        const std::optional<std::string> device = unescape(fields[0], fault);
        if (!device || device->empty()) {
            damage.add(devices_file, number, "bad device " + quote_text(fields[0]) + fault_suffix(fault));
            return;
        }
        if (fields.size() != 2 && fields.size() != 5) {
            damage.add(devices_file, number,
                fields.size() < 2 ? "no play time"
                                  : "neither two fields nor five (" + std::to_string(fields.size()) + ")");
            return;
        }
        const std::optional<std::uint64_t> until = script_syntax::parse_unsigned(fields[1]);
        if (!until) {
            damage.add(devices_file, number, "bad play time " + quote_text(fields[1]));
            return;
        }
        device_mark mark{*device, *until};
        if (fields.size() == 5) {
            const std::optional<std::string> name = unescape(fields[2], fault);
            const std::optional<std::uint64_t> plays = script_syntax::parse_unsigned(fields[3]);
            const std::optional<std::uint64_t> latest = script_syntax::parse_unsigned(fields[4]);
            if (!name) {
                damage.add(devices_file, number, "bad name " + quote_text(fields[2]) + fault_suffix(fault));
                return;
            }
            if (!plays) {
                damage.add(devices_file, number, "bad number of plays " + quote_text(fields[3]));
                return;
            }
            if (!latest) {
                damage.add(devices_file, number, "bad play time " + quote_text(fields[4]));
                return;
            }
            mark.name = *name;
            mark.delivered_plays = *plays;
            mark.latest_delivered = *latest;
        }
        if (!seen.insert(*device).second) {
            damage.add(devices_file, number, "device " + quote_text(*device) + " is listed twice");
            return;
        }
        devices.push_back(std::move(mark));
        current = devices.size() - 1;
    });
    for (device_mark& device : devices) {
        std::sort(device.tracks.begin(), device.tracks.end(),
            [](const device_track& a, const device_track& b) { return a.dbid < b.dbid; });
    }
    return devices;
}

namespace {

// A tab and a number, with no string made for it: an iPod's mark has a line per track.
void append_field(std::string& text, std::uint64_t n)
{
    char digits[24];
    digits[0] = '\t';
    const auto end = std::to_chars(digits + 1, digits + sizeof digits, n).ptr;
    text.append(digits, end);
}

} // namespace

std::string profile::devices_text(const std::vector<device_mark>& devices)
{
    std::string text;
    for (const auto& device : devices) {
        text += escape(device.device) + '\t' + std::to_string(device.delivered_until);
        // The two fields an older player reads, where there is nothing more to keep.
        if (!device.name.empty() || device.delivered_plays != 0 || device.latest_delivered != 0) {
            text += '\t' + escape(device.name) + '\t' + std::to_string(device.delivered_plays) + '\t'
                + std::to_string(device.latest_delivered);
        }
        text += '\n';
        if (device.unsure)
            text += '\t' + std::string(unsure_field) + '\n';
        for (const device_track& track : device.tracks) {
            append_field(text, track.dbid);
            append_field(text, track.play_count);
            append_field(text, track.last_played);
            text += '\n';
        }
        for (const profile_contents::waiting_play& play : device.waiting) {
            text += '\t' + std::string(waiting_field) + '\t' + std::to_string(play.dbid) + '\t'
                + std::to_string(play.play_count) + '\t' + std::to_string(play.last_played);
            play.tags.for_each([](std::string_view, std::size_t) {},
                [&](std::string_view name, std::string_view value) {
                    text += '\t' + escape(std::string(name) + '=' + std::string(value));
                });
            text += '\n';
        }
    }
    return text;
}
