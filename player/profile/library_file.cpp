#include "profile/profile.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "profile/profile_text.h"
#include "text/quoted_text.h"
#include "text/script_syntax.h"

using namespace profile_text;

namespace {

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
    for (std::size_t f = 2; f < fields.size(); ++f) {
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
    return track;
}

// Hands the library's lines to `put` piece by piece.
template <class Put> void write_library(const std::vector<profile_contents::track>& tracks, Put put)
{
    for (const auto& track : tracks) {
        put(escape(track.id));
        put("\t");
        put(script_syntax::format_length(track.length));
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
