/*
 * Encodes and decodes the records that pass between the player and its tag reader. A request goes
 * out through add_file and is read back by take_file; its answer is written by add_outcome and
 * read back by take_outcome. Both decoders share take_record, which tells a record still arriving
 * (nothing, no fault) from a malformed one (nothing, with a fault). Callers can therefore append
 * bytes as they come and ask again, and must look at the fault whenever they get nothing.
 */
#include "media/tag_reader_answer.h"

#include <bit>
#include <cmath>

#include "media/reader_records.h"

namespace tag_reader_answer {

namespace {

using reader_records::cursor;
using reader_records::put;
using reader_records::put_text;

// The length counts the payload alone, not these five bytes, and the caller must append exactly
// that many bytes next, or the other side loses its place in the stream.
void begin_record(std::string& out, char kind, std::size_t length)
{
    out.push_back(kind);
    put(out, length, 4);
}

// The record at `offset` of `bytes` whole: its kind and payload, `offset` moved past it.
// Nothing when it is not all there; `fault` when its length is past the form's.
std::optional<std::pair<char, std::string_view>> take_record(
    std::string_view bytes, std::size_t& offset, std::string& fault)
{
    cursor in(bytes.substr(offset));
    const auto kind = in.number(1);
    const auto length = in.number(4);
    if (!kind || !length)
        return std::nullopt;
    // Checked before the payload is waited for, so that an absurd length is reported at once
    // instead of leaving the caller to gather bytes for it.
    if (*length > longest_record) {
        fault = "a record of " + std::to_string(*length) + " bytes";
        return std::nullopt;
    }
    const auto payload = in.bytes(*length);
    if (!payload)
        return std::nullopt;
    // One byte of kind and four of length precede the payload: a three-byte reason moves the
    // offset by 8. It moves only here, so an incomplete record is tried again from its start.
    offset += 5 + payload->size();
    return std::pair{static_cast<char>(*kind), *payload};
}

std::optional<media_scan::scanned_file> read_track(std::string_view payload)
{
    cursor in(payload);
    media_scan::scanned_file file;
    const auto length_bits = in.number(8);
    const auto fields = in.number(4);
    if (!length_bits || !fields)
        return std::nullopt;
    file.length = std::bit_cast<double>(*length_bits);
    // The bits may spell any double, so infinities, NaN and negative lengths are refused before
    // they reach the library.
    if (!std::isfinite(file.length) || file.length < 0)
        return std::nullopt;
    // No more fields or values than the bytes could hold, whatever a count says.
    for (std::uint64_t f = 0; f < *fields; ++f) {
        const auto name = in.text();
        const auto count = in.number(4);
        // Each value needs at least the four bytes of its own length, so 20 bytes left allow a
        // count of 5 at most.
        if (!name || !count || *count > in.size() / 4)
            return std::nullopt;
        std::vector<std::string> values;
        for (std::uint64_t v = 0; v < *count; ++v) {
            const auto value = in.text();
            if (!value)
                return std::nullopt;
            values.emplace_back(*value);
        }
        file.tags.push_back({std::string(*name), std::move(values)});
    }
    // Bytes left after the last field mean that the counts and the record's length disagree.
    if (!in.empty())
        return std::nullopt;
    return file;
}

} // namespace

void add_file(std::string& requests, std::string_view path, std::uint64_t size)
{
    // The path has no length of its own, being whatever follows the 8-byte size: "a.mp3" makes a
    // payload of 13 bytes.
    begin_record(requests, kind_file, 8 + path.size());
    put(requests, size, 8);
    requests.append(path);
}

std::optional<file_request> take_file(std::string_view& bytes, std::string& fault)
{
    std::size_t offset = 0;
    const auto record = take_record(bytes, offset, fault);
    if (!record)
        return std::nullopt;
    cursor in(record->second);
    const auto size = in.number(8);
    if (record->first != kind_file || !size) {
        fault = "not a file's request";
        return std::nullopt;
    }
    // Only the caller's view moves; the record still points into the same storage. The path is
    // copied into the result, so the caller may drop its buffer afterwards.
    bytes.remove_prefix(offset);
    const auto path = in.bytes(in.size());
    return file_request{std::string(*path), *size};
}

void add_outcome(std::string& answer, const media_scan::read_outcome& outcome)
{
    // Without a file the payload is the bare reason, which must not be empty, as take_outcome
    // rejects a refusal without one.
    if (!outcome.file) {
        begin_record(answer, outcome.not_audio ? kind_not_audio : kind_unreadable, outcome.reason.size());
        answer.append(outcome.reason);
        return;
    }
    // The length goes out before the tags, so it is added up first and must match the writes
    // below: 12 for the duration and the tag count, 8 a tag for its name's length and value count,
    // 4 a value. One tag "TITLE" holding "Song" gives 12 + 13 + 8 = 33.
    std::size_t length = 12;
    for (const player_track::tag& tag : outcome.file->tags) {
        length += 8 + tag.first.size();
        for (const std::string& value : tag.second)
            length += 4 + value.size();
    }
    begin_record(answer, kind_track, length);
    put(answer, std::bit_cast<std::uint64_t>(outcome.file->length), 8);
    put(answer, outcome.file->tags.size(), 4);
    for (const player_track::tag& tag : outcome.file->tags) {
        put_text(answer, tag.first);
        put(answer, tag.second.size(), 4);
        for (const std::string& value : tag.second)
            put_text(answer, value);
    }
}

// Advances offset and leaves erasing the consumed bytes to the caller, who must then reduce offset
// to match. fault must be empty on entry, since any text in it makes a good record come back as
// nothing.
std::optional<media_scan::read_outcome> take_outcome(
    std::string& bytes, std::size_t& offset, bool& magic_seen, std::string& fault)
{
    if (!magic_seen) {
        // Compares as much of the line as has arrived, so a wrong start is reported at its first
        // differing byte and a partial right one just waits.
        const std::size_t have = std::min(bytes.size() - offset, magic.size());
        if (std::string_view(bytes).substr(offset, have) != magic.substr(0, have)) {
            fault = "no tunetrail-tag-reader 1 line first";
            return std::nullopt;
        }
        if (have < magic.size())
            return std::nullopt;
        offset += magic.size();
        magic_seen = true;
    }
    const auto record = take_record(bytes, offset, fault);
    if (!record)
        return std::nullopt;
    media_scan::read_outcome outcome;
    switch (record->first) {
    case kind_track:
        outcome.file = read_track(record->second);
        if (!outcome.file)
            fault = "a track record out of its form";
        break;
    case kind_not_audio:
        // Both refusals carry a reason; this kind only sets the flag first.
        outcome.not_audio = true;
        [[fallthrough]];
    case kind_unreadable:
        outcome.reason = std::string(record->second);
        if (outcome.reason.empty())
            fault = "a file refused without a reason";
        break;
    default:
        // Through unsigned char, so that a byte of 0xFF is reported as 255 where char is signed.
        fault = "a record of unknown kind " + std::to_string(static_cast<unsigned char>(record->first));
    }
    if (!fault.empty())
        return std::nullopt;
    return outcome;
}

} // namespace tag_reader_answer
