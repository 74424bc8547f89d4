/*
 * Writes and parses a binary answer: a magic header, then records of a kind byte, a four-byte
 * length and a payload, closed by an end record that counts the tracks. The writing side appends
 * to a string and cuts long values to the limits the parser enforces. The parsing side works in
 * pieces: the caller fills the space room() offers, reports the bytes to take(), which passes
 * whole records to record(), and calls finish() last. The first fault sticks, and take() and
 * finish() refuse from then on. Tags stay undecoded in one shared string until tags_of() reads
 * them back.
 */
#include "media/ipod_answer.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "media/reader_records.h"

namespace ipod_answer {

namespace {

using reader_records::cursor;
using reader_records::put;

void begin_record(std::string& answer, char kind, std::size_t length)
{
    // The first record brings the magic with it, so a caller may start from an empty string or
    // from one that already holds the magic.
    if (answer.empty())
        answer = magic;
    answer.push_back(kind);
    put(answer, length, 4);
}

// The bytes of a track record before its tags.
constexpr std::size_t track_head = 8 + 4 + 4 + 8 + 4 + 1;

// A track record read and checked, its tags' bytes appended to `tag_bytes` as they stand.
std::optional<ipod_reader::ipod_track> read_track(std::string_view payload, std::string& fault, std::string& tag_bytes)
{
    // The six fixed fields are read in the order add_track() puts them, 29 bytes in all. They are
    // tested together afterwards, so a payload that ends inside any of them gives one fault.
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
    track.dbid = *dbid;
    track.play_count = static_cast<std::uint32_t>(*count);
    track.recent_plays = static_cast<std::uint32_t>(*recent);
    track.last_played = *last;
    track.media_type = static_cast<std::uint32_t>(*media);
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
        // Strictly rising indexes rule out duplicates as well as disorder: 0, 2, 5 passes, while
        // 0, 2, 2 fails at the third tag. They also limit a track to one tag per known field,
        // which tags_of() relies on for its fixed array.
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
    }
    // Nothing may follow the last counted tag, so the bytes after the head are exactly the tags,
    // and tags_of() can read until its range is empty.
    if (!in.empty()) {
        fault = "a track record longer than its tags";
        return std::nullopt;
    }
    // The track keeps an offset into the shared string, not a pointer, so later appends may move
    // the string freely. The append comes after every check, so a refused track adds no bytes.
    track.tags_at = tag_bytes.size();
    track.tags_size = static_cast<std::uint32_t>(payload.size() - track_head);
    tag_bytes.append(payload.substr(track_head));
    return track;
}

} // namespace

void add_text(std::string& answer, char kind, std::string_view text)
{
    const std::size_t most = kind == kind_log ? longest_log_line : longest_text;
    if (text.size() > most) {
        // A log line is cut at a character's start.
        std::size_t cut = most;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If the limit falls between the
        // two bytes of C3 A9, the cut steps back once and drops the whole character. Other kinds
        // are cut at the limit itself.
        while (kind == kind_log && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text = text.substr(0, cut);
    }
    begin_record(answer, kind, text.size());
    answer.append(text);
}

void add_track(std::string& answer, const track_values& track)
{
    // The length goes out ahead of the payload, so it is summed first and must match what the
    // second loop writes, with the same cut to longest_text. One tag of 3 bytes gives 29 + 5 + 3 =
    // 37.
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
    // Walking the fields by index writes them in the rising order read_track() demands. An absent
    // field takes no bytes, while one that is present but empty still gets its index and a zero
    // length.
    for (std::size_t field = 0; field < track.tags.size(); ++field) {
        if (!track.tags[field])
            continue;
        const std::string_view value = track.tags[field]->substr(0, longest_text);
        put(answer, field, 1);
        put(answer, value.size(), 4);
        answer.append(value);
    }
}

void add_track(std::string& answer, const ipod_reader::ipod_track& track, const track_tags& tags)
{
    track_values values{track.dbid, track.play_count, track.recent_plays, track.last_played, track.media_type, {}};
    tags.for_each([](std::string_view, std::size_t) {},
        [&](std::string_view name, std::string_view value) {
            // Names are mapped back to field indexes. A name outside track_fields is dropped, and
            // of several values under one name the first is kept, as the format holds one per
            // field.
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

void add_log_left_out(std::string& answer, std::uint64_t count)
{
    // The parser accepts this record once, with a count above zero, and only after exactly
    // most_log_lines log records.
    begin_record(answer, kind_log_left_out, 8);
    put(answer, count, 8);
}

void add_end(std::string& answer, std::uint64_t tracks)
{
    // The count must equal the track records written before it, or the parser refuses the answer;
    // after a failure record it is 0.
    begin_record(answer, kind_end, 8);
    put(answer, tracks, 8);
}

namespace {

// The header and length of a record.
constexpr std::size_t record_head = 5;
// A record longer than this is none the reader writes: a track with every field at its longest.
constexpr std::size_t longest_record = track_head + std::size(track_fields) * (1 + 4 + longest_text);
// What room() offers at the least: a pipe's worth.
constexpr std::size_t read_size = 1U << 20;

} // namespace

bool answer_parser::fail(std::string fault)
{
    // Later faults don't replace the first, which is nearest the cause. The constant false lets
    // callers return the result directly.
    if (m_fault.empty())
        m_fault = std::move(fault);
    return false;
}

std::span<char> answer_parser::room()
{
    std::size_t wanted = read_size;
    // An unread record head means take() stopped at an incomplete record. It has already refused
    // lengths above longest_record, so the space asked for here stays bounded as long as the
    // caller stops when take() returns false.
    if (m_has_magic && m_end - m_begin >= record_head) {
        cursor head(std::string_view(m_buffer.data() + m_begin + 1, 4));
        // The record being read whole, so that take() parses it in place.
        wanted = std::max<std::size_t>(wanted, record_head + static_cast<std::size_t>(*head.number(4)));
    }
    // Unread bytes move to the front only when the tail is too small, which avoids a copy on each
    // call. The target lies before the source, so the forward copy is correct even where they
    // overlap.
    if (m_begin != 0 && m_buffer.size() - m_end < wanted) {
        std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_begin),
            m_buffer.begin() + static_cast<std::ptrdiff_t>(m_end), m_buffer.begin());
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_buffer.size() - m_end < wanted)
        m_buffer.resize(std::max(m_end + wanted, m_buffer.size()));
    // The span begins right after the bytes received so far. A later call may move or reallocate
    // the buffer, so it must be filled and reported before room() is called again.
    return {m_buffer.data() + m_end, m_buffer.size() - m_end};
}

bool answer_parser::take(std::size_t count)
{
    if (!m_fault.empty())
        return false;
    // The count must not exceed the span room() last returned, and the bytes must sit at its
    // start.
    m_end += count;
    m_received += count;
    if (!m_has_magic) {
        // Whatever part of the magic has arrived is compared at once, so a wrong first byte is
        // refused without waiting for the rest. A correct but partial header just waits for more.
        const std::string_view got(m_buffer.data() + m_begin, std::min(m_end - m_begin, magic.size()));
        if (got != magic.substr(0, got.size()))
            return fail("not the reader's answer (no header)");
        if (got.size() < magic.size())
            return true;
        m_has_magic = true;
        m_begin += magic.size();
    }
    while (m_end - m_begin >= record_head) {
        if (m_ended)
            return fail("bytes after the end record");
        const std::string_view unread(m_buffer.data() + m_begin, m_end - m_begin);
        cursor in(unread);
        const char kind = static_cast<char>(*in.number(1));
        const std::uint64_t length = *in.number(4);
        if (length > longest_record)
            return fail("a record longer than any the reader writes");
        // An incomplete payload is no fault here: m_begin stays at the record's head, and the next
        // call parses it again with more bytes. If they never come, finish() reports it.
        const auto payload = in.bytes(length);
        if (!payload)
            return true;
        if (!record(kind, *payload))
            return false;
        // The payload is a view into the buffer. Moving past it is fine because record() has
        // copied what it keeps.
        m_begin += record_head + static_cast<std::size_t>(length);
    }
    // The loop sees only leftovers of at least 5 bytes, so this catches 1 to 4 stray bytes after
    // the end record.
    if (m_ended && m_end != m_begin)
        return fail("bytes after the end record");
    return true;
}

bool answer_parser::record(char kind, std::string_view payload)
{
    reading& result = m_result;
    if (kind == kind_end) {
        cursor count(payload);
        const auto tracks = count.number(8);
        if (!tracks || !count.empty())
            return fail("a damaged end record");
        if (*tracks != result.plays.tracks.size())
            return fail("the end record counts " + std::to_string(*tracks) + " tracks, the answer has "
                + std::to_string(result.plays.tracks.size()));
        // An answer without a failure must name its iPod, even if it has no tracks.
        if (!result.failure && !m_has_identity)
            return fail("no identity of the iPod");
        m_ended = true;
        return true;
    }
    if (kind == kind_log) {
        // Once a left-out count has come, the log is closed, and a further line would contradict
        // it.
        if (m_has_left_out || result.plays.log.size() == most_log_lines)
            return fail("more log lines than the reader writes");
        if (payload.size() > longest_log_line)
            return fail("a log line longer than any the reader writes");
        result.plays.log.emplace_back(payload);
        return true;
    }
    if (kind == kind_log_left_out) {
        cursor count(payload);
        const auto left_out = count.number(8);
        if (!left_out || !count.empty() || *left_out == 0 || m_has_left_out
            || result.plays.log.size() != most_log_lines)
            return fail("a damaged count of log lines left out");
        result.plays.log_left_out = *left_out;
        m_has_left_out = true;
        return true;
    }
    // The end and log kinds are handled above this test, so they may still follow a failure; any
    // other kind may not.
    if (result.failure)
        return fail("a record after the failure's");
    if (kind == kind_identity) {
        if (m_has_identity || payload.empty() || payload.size() > longest_text)
            return fail(m_has_identity ? "two identities" : "a damaged identity");
        result.plays.identity = std::string(payload);
        m_has_identity = true;
    } else if (kind == kind_name) {
        if (m_has_name || payload.size() > longest_text)
            return fail(m_has_name ? "two names" : "a damaged name");
        result.plays.name = std::string(payload);
        m_has_name = true;
    } else if (kind == kind_track) {
        // read_track() writes its fault straight into m_fault, which is still empty here because
        // take() returns early once one is set.
        std::optional<ipod_reader::ipod_track> read = read_track(payload, m_fault, result.plays.tag_bytes);
        if (!read)
            return false;
        result.plays.tracks.push_back(std::move(*read));
    } else if (kind == kind_play_counts) {
        cursor entries(payload);
        const auto count = entries.number(4);
        if (!count || !entries.empty() || m_has_play_counts)
            return fail("a damaged Play Counts record");
        result.plays.play_counts_entries = static_cast<std::uint32_t>(*count);
        m_has_play_counts = true;
    } else if (kind == kind_failure) {
        // A failure comes before anything read of the database (a Play Counts check may precede it).
        if (m_has_identity || m_has_name || !result.plays.tracks.empty() || payload.empty()
            || payload.size() > longest_text)
            return fail("a damaged failure record");
        result.failure = std::string(payload);
    } else {
        return fail("a record of no known kind (" + std::to_string(static_cast<unsigned char>(kind)) + ")");
    }
    return true;
}

std::optional<reading> answer_parser::finish()
{
    if (!m_fault.empty())
        return std::nullopt;
    if (!m_has_magic) {
        fail(m_received == 0 ? "no answer" : "not the reader's answer (no header)");
        return std::nullopt;
    }
    if (!m_ended) {
        // Fewer than 5 unread bytes means no further record head arrived. With 5 or more, a head
        // was read whose payload never came in full.
        fail(m_end - m_begin < record_head ? "cut short: no end record" : "a record longer than the answer");
        return std::nullopt;
    }
    // The result is moved out, so finish() gives it once. A reading that carries the reader's own
    // failure message still counts as parsed.
    return std::move(m_result);
}

std::optional<reading> parse(std::string_view answer, std::string& fault)
{
    answer_parser parser;
    while (!answer.empty()) {
        const std::span<char> room = parser.room();
        const std::size_t count = std::min(room.size(), answer.size());
        std::copy_n(answer.data(), count, room.data());
        answer.remove_prefix(count);
        if (!parser.take(count))
            break;
    }
    // finish() is called even after a refused piece, as it turns the stored fault into an empty
    // result. The caller's fault string is left untouched on success.
    std::optional<reading> read = parser.finish();
    if (!read)
        fault = parser.fault();
    return read;
}

std::uint32_t check_play_counts(std::string_view bytes, const std::string& where)
{
    // Callable only once the size is known to be at least 16, since substr throws when the offset
    // lies past the end.
    const auto word = [&](std::size_t at) {
        cursor in(bytes.substr(at, 4));
        return in.number(4).value_or(0);
    };
    if (bytes.size() < 16 || bytes.substr(0, 4) != "mhdp")
        throw std::runtime_error(where + ": not a Play Counts file (no \"mhdp\" header)");
    const std::uint64_t header = word(4);
    const std::uint64_t entry = word(8);
    const std::uint64_t entries = word(12);
    // The sum can't overflow 64 bits, as each factor came from 32. A header of 96 with 10 entries
    // of 16 needs 256 bytes; a longer file passes, and so does one with no entries.
    if (header < 16 || entry < 8 || header + entry * entries > bytes.size())
        throw std::runtime_error(where + ": the Play Counts file is damaged: shorter than its header says");
    return static_cast<std::uint32_t>(entries);
}

} // namespace ipod_answer

namespace ipod_reader {

track_tags ipod_plays::tags_of(const ipod_track& track) const
{
    // The record's tags as the parse checked them: a field's index, its length, its value.
    reader_records::cursor in(std::string_view(tag_bytes).substr(track.tags_at, track.tags_size));
    std::array<track_tags::single_value, std::size(ipod_answer::track_fields)> fields;
    std::size_t used = 0;
    while (!in.empty() && used < fields.size()) {
        // The reads are dereferenced unchecked because read_track() accepted these same bytes. The
        // track must therefore belong to this object, whose tag_bytes its offset refers to.
        const auto field = static_cast<std::size_t>(*in.number(1));
        const auto length = *in.number(4);
        fields[used++] = {ipod_answer::track_fields[field], *in.bytes(length)};
    }
    return track_tags(std::span(fields.data(), used));
}

} // namespace ipod_reader
