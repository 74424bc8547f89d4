#include "media/ipod_answer.h"

#include <algorithm>
#include <stdexcept>

namespace ipod_answer {

namespace {

void put(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void begin_record(std::string& answer, char kind, std::size_t length)
{
    if (answer.empty())
        answer = magic;
    answer.push_back(kind);
    put(answer, length, 4);
}

// Reads little-endian values and texts off the front of a view, failing past its end.
class cursor {
public:
    explicit cursor(std::string_view bytes) : m_bytes(bytes) {}

    bool empty() const noexcept { return m_bytes.empty(); }
    std::optional<std::uint64_t> number(std::size_t width)
    {
        if (m_bytes.size() < width)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(m_bytes[i])} << (8 * i);
        m_bytes.remove_prefix(width);
        return value;
    }
    std::optional<std::string_view> bytes(std::uint64_t count)
    {
        if (m_bytes.size() < count)
            return std::nullopt;
        const auto length = static_cast<std::size_t>(count);
        const std::string_view taken = m_bytes.substr(0, length);
        m_bytes.remove_prefix(length);
        return taken;
    }

private:
    std::string_view m_bytes;
};

std::optional<ipod_reader::ipod_track> read_track(std::string_view payload, std::string& fault)
{
    cursor in(payload);
    ipod_reader::ipod_track track;
    const auto dbid = in.number(8);
    const auto count = in.number(4);
    const auto recent = in.number(4);
    const auto last = in.number(8);
    const auto media = in.number(4);
    const auto tags = in.number(1);
    if (!dbid || !count || !recent || !last || !media || !tags) {
        fault = "a track record cut short";
        return std::nullopt;
    }
    track = {*dbid, static_cast<std::uint32_t>(*count), static_cast<std::uint32_t>(*recent), *last,
        static_cast<std::uint32_t>(*media), {}};
    // At most one a field: no more than the form allows, whatever the count says. The values
    // stay views into the answer until the track's block takes them.
    std::array<track_tags::single_value, std::size(track_fields)> fields;
    std::size_t used = 0;
    // The fields come in the order of track_fields, each once, as the reader writes them.
    std::optional<std::uint64_t> previous;
    for (std::uint64_t n = 0; n < *tags; ++n) {
        const auto field = in.number(1);
        const auto length = in.number(4);
        if (!field || !length) {
            fault = "a track record cut short";
            return std::nullopt;
        }
        if (*field >= std::size(track_fields)) {
            fault = "a tag of no known field (" + std::to_string(*field) + ")";
            return std::nullopt;
        }
        if (previous && *field <= *previous) {
            fault = "a track's tags out of order";
            return std::nullopt;
        }
        previous = field;
        const auto value = in.bytes(*length);
        if (!value || value->size() > longest_text) {
            fault = value ? "a tag longer than any the reader writes" : "a tag longer than its record";
            return std::nullopt;
        }
        fields[used++] = {track_fields[static_cast<std::size_t>(*field)], *value};
    }
    if (!in.empty()) {
        fault = "a track record longer than its tags";
        return std::nullopt;
    }
    track.tags = track_tags(std::span(fields.data(), used));
    return track;
}

} // namespace

void add_text(std::string& answer, char kind, std::string_view text)
{
    text = text.substr(0, longest_text);
    begin_record(answer, kind, text.size());
    answer.append(text);
}

void add_track(std::string& answer, const track_values& track)
{
    std::size_t length = 8 + 4 + 4 + 8 + 4 + 1;
    std::size_t count = 0;
    for (const auto& value : track.tags) {
        if (value) {
            length += 1 + 4 + std::min(value->size(), longest_text);
            ++count;
        }
    }
    begin_record(answer, kind_track, length);
    put(answer, track.dbid, 8);
    put(answer, track.play_count, 4);
    put(answer, track.recent_plays, 4);
    put(answer, track.last_played, 8);
    put(answer, track.media_type, 4);
    put(answer, count, 1);
    for (std::size_t field = 0; field < track.tags.size(); ++field) {
        if (!track.tags[field])
            continue;
        const std::string_view value = track.tags[field]->substr(0, longest_text);
        put(answer, field, 1);
        put(answer, value.size(), 4);
        answer.append(value);
    }
}

void add_track(std::string& answer, const ipod_reader::ipod_track& track)
{
    track_values values{track.dbid, track.play_count, track.recent_plays, track.last_played, track.media_type, {}};
    track.tags.for_each([](std::string_view, std::size_t) {},
        [&](std::string_view name, std::string_view value) {
            for (std::size_t field = 0; field < std::size(track_fields); ++field) {
                if (name == track_fields[field] && !values.tags[field])
                    values.tags[field] = value;
            }
        });
    add_track(answer, values);
}

void add_play_counts(std::string& answer, std::uint32_t entries)
{
    begin_record(answer, kind_play_counts, 4);
    put(answer, entries, 4);
}

void add_end(std::string& answer, std::uint64_t tracks)
{
    begin_record(answer, kind_end, 8);
    put(answer, tracks, 8);
}

std::optional<reading> parse(std::string_view answer, std::string& fault)
{
    if (answer.substr(0, magic.size()) != magic) {
        fault = answer.empty() ? "no answer" : "not the reader's answer (no header)";
        return std::nullopt;
    }
    if (answer.size() > longest_answer) {
        fault = "an answer longer than any database gives";
        return std::nullopt;
    }
    cursor in(answer.substr(magic.size()));
    reading result;
    bool has_identity = false;
    bool has_name = false;
    bool has_play_counts = false;
    for (;;) {
        const auto kind = in.number(1);
        const auto length = in.number(4);
        if (!kind || !length) {
            fault = "cut short: no end record";
            return std::nullopt;
        }
        const auto payload = in.bytes(*length);
        if (!payload) {
            fault = "a record longer than the answer";
            return std::nullopt;
        }
        const char k = static_cast<char>(*kind);
        if (k == kind_end) {
            cursor count(*payload);
            const auto tracks = count.number(8);
            if (!tracks || !count.empty()) {
                fault = "a damaged end record";
                return std::nullopt;
            }
            if (!in.empty()) {
                fault = "bytes after the end record";
                return std::nullopt;
            }
            if (*tracks != result.plays.tracks.size()) {
                fault = "the end record counts " + std::to_string(*tracks) + " tracks, the answer has "
                    + std::to_string(result.plays.tracks.size());
                return std::nullopt;
            }
            if (!result.failure && !has_identity) {
                fault = "no identity of the iPod";
                return std::nullopt;
            }
            return result;
        }
        if (result.failure) {
            fault = "a record after the failure's";
            return std::nullopt;
        }
        if (k == kind_identity) {
            if (has_identity || payload->empty() || payload->size() > longest_text) {
                fault = has_identity ? "two identities" : "a damaged identity";
                return std::nullopt;
            }
            result.plays.identity = std::string(*payload);
            has_identity = true;
        } else if (k == kind_name) {
            if (has_name || payload->size() > longest_text) {
                fault = has_name ? "two names" : "a damaged name";
                return std::nullopt;
            }
            result.plays.name = std::string(*payload);
            has_name = true;
        } else if (k == kind_track) {
            std::optional<ipod_reader::ipod_track> read = read_track(*payload, fault);
            if (!read)
                return std::nullopt;
            result.plays.tracks.push_back(std::move(*read));
        } else if (k == kind_log) {
            if (payload->size() > longest_text) {
                fault = "a log line longer than any the reader writes";
                return std::nullopt;
            }
            result.plays.log.emplace_back(*payload);
        } else if (k == kind_play_counts) {
            cursor entries(*payload);
            const auto count = entries.number(4);
            if (!count || !entries.empty() || has_play_counts) {
                fault = "a damaged Play Counts record";
                return std::nullopt;
            }
            result.plays.play_counts_entries = static_cast<std::uint32_t>(*count);
            has_play_counts = true;
        } else if (k == kind_failure) {
            if (has_identity || has_name || has_play_counts || !result.plays.tracks.empty() || payload->empty()
                || payload->size() > longest_text) {
                fault = "a damaged failure record";
                return std::nullopt;
            }
            result.failure = std::string(*payload);
        } else {
            fault = "a record of no known kind (" + std::to_string(*kind) + ")";
            return std::nullopt;
        }
    }
}

std::uint32_t check_play_counts(std::string_view bytes, const std::string& where)
{
    const auto word = [&](std::size_t at) {
        cursor in(bytes.substr(at, 4));
        return in.number(4).value_or(0);
    };
    if (bytes.size() < 16 || bytes.substr(0, 4) != "mhdp")
        throw std::runtime_error(where + ": not a Play Counts file (no \"mhdp\" header)");
    const std::uint64_t header = word(4);
    const std::uint64_t entry = word(8);
    const std::uint64_t entries = word(12);
    if (header < 16 || entry < 8 || header + entry * entries > bytes.size())
        throw std::runtime_error(where + ": the Play Counts file is damaged: shorter than its header says");
    return static_cast<std::uint32_t>(entries);
}

} // namespace ipod_answer
