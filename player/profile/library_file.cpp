#include "profile/profile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

#include "profile/profile_text.h"
#include "text/quoted_text.h"
#include "text/script_syntax.h"

using namespace profile_text;

namespace {

// A scan's own fields begin with '=', which no tag field does (a tag has a name): a reader from
// before them refuses such a line rather than take it for a tag.
constexpr std::string_view size_field = "=size=";
constexpr std::string_view modified_field = "=mtime=";
constexpr std::string_view changed_field = "=ctime=";
constexpr std::string_view rules_field = "=rules=";
constexpr std::string_view gone_field = "=gone";

std::optional<std::int64_t> parse_signed(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    const std::optional<std::uint64_t> magnitude = script_syntax::parse_unsigned(negative ? text.substr(1) : text);
    constexpr auto most = static_cast<std::uint64_t>(INT64_MAX);
    if (!magnitude || *magnitude > most + (negative ? 1 : 0) || (negative && *magnitude == 0))
        return std::nullopt;
    return negative ? static_cast<std::int64_t>(~*magnitude + 1) : static_cast<std::int64_t>(*magnitude);
}

// Reads one of the scan's fields into `track`; false, with `error` set, for a field of that form
// that is not one of them, holds no number, or comes twice.
bool parse_scan_field(std::string_view field, profile_contents::track& track, std::array<bool, 4>& seen,
    player_track::file_stamp& stamp, std::string& error)
{
    if (field == gone_field) {
        if (track.gone) {
            error = "=gone given twice";
            return false;
        }
        track.gone = true;
        return true;
    }
    constexpr std::array<std::string_view, 4> names = {size_field, modified_field, changed_field, rules_field};
    for (std::size_t slot = 0; slot < names.size(); ++slot) {
        if (!field.starts_with(names[slot]))
            continue;
        const std::string_view value = field.substr(names[slot].size());
        const std::string name(names[slot].substr(0, names[slot].size() - 1));
        if (seen[slot]) {
            error = name + " given twice";
            return false;
        }
        seen[slot] = true;
        bool read = false;
        if (slot == 0 || slot == 3) {
            const std::optional<std::uint64_t> number = script_syntax::parse_unsigned(value);
            read = number && (slot == 0 || *number <= UINT_MAX);
            if (read && slot == 0)
                stamp.size = *number;
            else if (read)
                stamp.rules = static_cast<unsigned>(*number);
        } else if (const std::optional<std::int64_t> time = parse_signed(value)) {
            read = true;
            (slot == 1 ? stamp.modified_ns : stamp.changed_ns) = *time;
        }
        if (!read)
            error = "bad " + name + " " + quote_text(value);
        return read;
    }
    error = "unknown field " + quote_text(field);
    return false;
}

std::optional<profile_contents::track> parse_track(std::string_view line, std::string& error)
{
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() < 2) {
        error = "no length";
        return std::nullopt;
    }
    profile_contents::track track;
    std::string fault;
    const std::optional<std::string> id = unescape(fields[0], fault);
    if (!id || id->empty()) {
        error = "bad track id " + quote_text(fields[0]) + fault_suffix(fault);
        return std::nullopt;
    }
    track.id = *id;
    const std::optional<double> length = script_syntax::parse_length(fields[1]);
    if (!length) {
        error = "bad length " + quote_text(fields[1]);
        return std::nullopt;
    }
    track.length = *length;
    std::vector<player_track::tag> tags;
    std::array<bool, 4> stamp_seen{};
    player_track::file_stamp stamp;
    for (std::size_t f = 2; f < fields.size(); ++f) {
        if (fields[f].starts_with('=')) {
            if (!parse_scan_field(fields[f], track, stamp_seen, stamp, error))
                return std::nullopt;
            continue;
        }
        const std::optional<std::string> field = unescape(fields[f], fault);
        const std::size_t equals = field ? field->find('=') : std::string::npos;
        if (equals == std::string::npos || equals == 0) {
            error = "bad tag field " + std::to_string(f + 1) + fault_suffix(fault);
            return std::nullopt;
        }
        std::string name = field->substr(0, equals);
        std::string value = field->substr(equals + 1);
        auto existing = tags.begin();
        while (existing != tags.end() && existing->first != name)
            ++existing;
        if (existing == tags.end())
            tags.push_back({std::move(name), {std::move(value)}});
        else
            existing->second.push_back(std::move(value));
    }
    track.tags = tags;
    // The four are written together, or not at all (a typed track, or one read before them).
    const auto stamp_fields = std::count(stamp_seen.begin(), stamp_seen.end(), true);
    if (stamp_fields == 4) {
        track.stamp = stamp;
    } else if (stamp_fields != 0) {
        error = "=size, =mtime, =ctime and =rules come together";
        return std::nullopt;
    }
    return track;
}

// Hands the library's lines to `put` piece by piece.
template <class Put> void write_library(const std::vector<profile_contents::track>& tracks, Put put)
{
    for (const auto& track : tracks) {
        put(escape(track.id));
        put("\t");
        put(script_syntax::format_length(track.length));
        if (track.stamp) {
            const player_track::file_stamp& stamp = *track.stamp;
            for (const auto& [name, value] : {std::pair{size_field, std::to_string(stamp.size)},
                     std::pair{modified_field, std::to_string(stamp.modified_ns)},
                     std::pair{changed_field, std::to_string(stamp.changed_ns)},
                     std::pair{rules_field, std::to_string(stamp.rules)}}) {
                put("\t");
                put(name);
                put(value);
            }
        }
        if (track.gone) {
            put("\t");
            put(gone_field);
        }
        track.tags.for_each([](std::string_view, std::size_t) {},
            [&](std::string_view name, std::string_view value) {
                put("\t");
                put(escape(name));
                put("=");
                put(escape(value));
            });
        put("\n");
    }
}

} // namespace

std::vector<profile_contents::track> profile::read_library(std::string_view text, profile_damage& damage)
{
    std::vector<profile_contents::track> tracks;
    // Reserved once, so that the ids' views stay valid: one track a line at the most, and every
    // line but a last one cut short ends with a line feed.
    const std::size_t most = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'))
        + (!text.empty() && text.back() != '\n' ? 1 : 0);
    tracks.reserve(most);
    id_set ids(most);
    read_lines(text, library_file, damage, [&](std::string_view line, std::size_t number) {
        if (line.empty())
            return;
        std::string error;
        std::optional<profile_contents::track> track = parse_track(line, error);
        if (!track) {
            damage.add(library_file, number, error);
            return;
        }
        tracks.push_back(std::move(*track));
        if (!ids.insert(tracks.back().id).second) {
            damage.add(library_file, number, "track " + quote_text(tracks.back().id) + " is listed twice");
            tracks.pop_back();
        }
    });
    return tracks;
}

std::string profile::library_text(const std::vector<profile_contents::track>& tracks)
{
    // Sized first: grown by doubling, the text held two to three times its own size on the
    // heap at a growth's copy, against once sized (bench/profile_text_bench.cpp).
    std::size_t size = 0;
    write_library(tracks, [&](std::string_view piece) { size += piece.size(); });
    std::string text;
    text.reserve(size);
    write_library(tracks, [&](std::string_view piece) { text += piece; });
    return text;
}
