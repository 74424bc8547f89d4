#include "profile/profile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
// The file's device and inode, by which a file a tagger renamed and retagged keeps its track.
// Profiles from before them have neither: both, or none.
constexpr std::string_view device_field = "=dev=";
constexpr std::string_view inode_field = "=ino=";
constexpr std::string_view gone_field = "=gone";
// A tag whose name is empty or holds '=' (an ID3 TXXX description or an APEv2 key may) cannot be
// written as NAME=VALUE: it would read back split elsewhere, or as one of the fields above. It is
// written as =tag=NAME=VALUE with each '=' of the name as \=, which a reader from before refuses.
constexpr std::string_view tag_field = "=tag=";

bool needs_tag_field(std::string_view name) noexcept
{
    return name.empty() || name.find('=') != std::string_view::npos;
}

std::string escape_tag_name(std::string_view name)
{
    std::string out;
    for (const char c : escape(name)) {
        if (c == '=')
            out += '\\';
        out += c;
    }
    return out;
}

// The name and value of a =tag= field's rest; nullopt for a bad escape or no '=' after the name.
std::optional<std::pair<std::string, std::string>> parse_tag_field(std::string_view rest, std::string& fault)
{
    std::string name;
    std::string piece;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) {
            if (rest[i + 1] == '=') {
                const std::optional<std::string> text = unescape(piece, fault);
                if (!text)
                    return std::nullopt;
                name += *text + '=';
                piece.clear();
            } else {
                piece += rest.substr(i, 2);
            }
            ++i;
            continue;
        }
        if (rest[i] != '=') {
            piece += rest[i];
            continue;
        }
        const std::optional<std::string> text = unescape(piece, fault);
        const std::optional<std::string> value = unescape(rest.substr(i + 1), fault);
        if (!text || !value)
            return std::nullopt;
        return std::pair{name + *text, *value};
    }
    return std::nullopt;
}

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
bool parse_scan_field(std::string_view field, profile_contents::track& track, std::array<bool, 6>& seen,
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
    constexpr std::array<std::string_view, 6> names = {
        size_field, modified_field, changed_field, rules_field, device_field, inode_field};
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
        if (slot != 1 && slot != 2) {
            const std::optional<std::uint64_t> number = script_syntax::parse_unsigned(value);
            read = number && (slot != 3 || *number <= UINT_MAX);
            if (read && slot == 0)
                stamp.size = *number;
            else if (read && slot == 3)
                stamp.rules = static_cast<unsigned>(*number);
            else if (read && slot == 4)
                stamp.device = *number;
            else if (read)
                stamp.inode = *number;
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

std::optional<profile_contents::track> parse_track(
    std::string_view line, std::vector<track_tags::single_value>& tags, std::string& error)
{
    // Walked field by field with views into the line: only an id, and a field that holds an
    // escape, get a string of their own.
    const auto next_field = [&line]() {
        const std::size_t tab = line.find('\t');
        const std::string_view field = line.substr(0, tab);
        line = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
        return field;
    };
    const bool has_second = line.find('\t') != std::string_view::npos;
    const std::string_view first = next_field();
    if (!has_second) {
        error = "no length";
        return std::nullopt;
    }
    profile_contents::track track;
    std::string fault;
    std::optional<std::string> id = unescape(first, fault);
    if (!id || id->empty()) {
        error = "bad track id " + quote_text(first) + fault_suffix(fault);
        return std::nullopt;
    }
    track.id = std::move(*id);
    const std::string_view length_text = next_field();
    const std::optional<double> length = script_syntax::parse_length(length_text);
    if (!length) {
        error = "bad length " + quote_text(length_text);
        return std::nullopt;
    }
    track.length = *length;
    tags.clear();
    // The unescaped texts of fields that held an escape, kept while `tags` views them; a list, so
    // that a later one does not move an earlier one.
    std::list<std::string> unescaped;
    std::array<bool, 6> stamp_seen{};
    player_track::file_stamp stamp;
    for (std::size_t f = 2; line.data() != nullptr; ++f) {
        const std::string_view raw = next_field();
        if (raw.starts_with(tag_field)) {
            auto tag = parse_tag_field(raw.substr(tag_field.size()), fault);
            if (!tag) {
                error = "bad tag field " + std::to_string(f + 1) + fault_suffix(fault);
                return std::nullopt;
            }
            const std::string& name = unescaped.emplace_back(std::move(tag->first));
            const std::string& value = unescaped.emplace_back(std::move(tag->second));
            tags.emplace_back(name, value);
        } else if (raw.starts_with('=')) {
            if (!parse_scan_field(raw, track, stamp_seen, stamp, error))
                return std::nullopt;
        } else {
            std::string_view field = raw;
            const bool plain = std::none_of(
                raw.begin(), raw.end(), [](char c) { return needs_escape(static_cast<unsigned char>(c)); });
            if (!plain) {
                std::optional<std::string> text = unescape(raw, fault);
                if (!text) {
                    error = "bad tag field " + std::to_string(f + 1) + fault_suffix(fault);
                    return std::nullopt;
                }
                field = unescaped.emplace_back(std::move(*text));
            }
            const std::size_t equals = field.find('=');
            if (equals == std::string_view::npos || equals == 0) {
                error = "bad tag field " + std::to_string(f + 1) + fault_suffix(fault);
                return std::nullopt;
            }
            tags.emplace_back(field.substr(0, equals), field.substr(equals + 1));
        }
    }
    track.tags = track_tags::grouped(tags);
    // The four are written together, or not at all (a typed track, or one read before them).
    const auto stamp_fields = std::count(stamp_seen.begin(), stamp_seen.begin() + 4, true);
    const auto file_fields = std::count(stamp_seen.begin() + 4, stamp_seen.end(), true);
    if (stamp_fields != 0 && stamp_fields != 4) {
        error = "=size, =mtime, =ctime and =rules come together";
        return std::nullopt;
    }
    if (file_fields == 1 || (file_fields == 2 && stamp_fields == 0)) {
        error = "=dev and =ino come together, with the stamp";
        return std::nullopt;
    }
    if (stamp_fields == 4)
        track.stamp = stamp;
    return track;
}

// Hands the library's lines to `put` piece by piece.
template <class Put> void write_library(std::span<const profile_contents::track> tracks, Put put)
{
    for (const auto& track : tracks) {
        escape_into(track.id, put);
        put("\t");
        put(script_syntax::format_length(track.length));
        if (track.stamp) {
            const player_track::file_stamp& stamp = *track.stamp;
            // Digits made in place: a string for each number was most of the save's allocations.
            const auto number_field = [&](std::string_view name, auto value) {
                char digits[24];
                const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
                put("\t");
                put(name);
                put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
            };
            number_field(size_field, stamp.size);
            number_field(modified_field, stamp.modified_ns);
            number_field(changed_field, stamp.changed_ns);
            number_field(rules_field, stamp.rules);
            if (stamp.device != 0 || stamp.inode != 0) {
                number_field(device_field, stamp.device);
                number_field(inode_field, stamp.inode);
            }
        }
        if (track.gone) {
            put("\t");
            put(gone_field);
        }
        track.tags.for_each([](std::string_view, std::size_t) {},
            [&](std::string_view name, std::string_view value) {
                put("\t");
                if (needs_tag_field(name)) {
                    put(tag_field);
                    put(escape_tag_name(name));
                } else {
                    escape_into(name, put);
                }
                put("=");
                escape_into(value, put);
            });
        put("\n");
    }
}

} // namespace

std::vector<profile_contents::track> profile::read_library(std::string_view text, profile_damage& damage)
{
    id_set ids(0);
    return read_library_with_ids(text, damage, ids);
}

std::vector<profile_contents::track> profile::read_library_with_ids(
    std::string_view text, profile_damage& damage, id_set& ids)
{
    std::vector<profile_contents::track> tracks;
    // Reserved once, so that the ids' views stay valid: one track a line at the most, and every
    // line but a last one cut short ends with a line feed.
    const std::size_t most = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'))
        + (!text.empty() && text.back() != '\n' ? 1 : 0);
    tracks.reserve(most);
    ids = id_set(most);
    // One list of a line's fields for every line, so that a line costs no allocation for it.
    std::vector<track_tags::single_value> tags;
    read_lines(text, library_file, damage, [&](std::string_view line, std::size_t number) {
        if (line.empty())
            return;
        // The id's slot is asked for before the line's parse, which hides the wait for it. An id
        // that kept its length held no escape, so its hash is the one of its field.
        const std::string_view id_field = line.substr(0, line.find('\t'));
        const std::size_t field_hash = id_set::hash_of(id_field);
        ids.prefetch(field_hash);
        std::string error;
        std::optional<profile_contents::track> track = parse_track(line, tags, error);
        if (!track) {
            damage.add(library_file, number, error);
            return;
        }
        tracks.push_back(std::move(*track));
        const std::string& id = tracks.back().id;
        const std::size_t hash = id.size() == id_field.size() ? field_hash : id_set::hash_of(id);
        if (!ids.insert(id, tracks.size() - 1, hash).second) {
            damage.add(library_file, number, "track " + quote_text(tracks.back().id) + " is listed twice");
            tracks.pop_back();
        }
    });
    return tracks;
}

std::size_t profile::library_text_size(const std::vector<profile_contents::track>& tracks)
{
    std::size_t size = 0;
    write_library(tracks, [&](std::string_view piece) { size += piece.size(); });
    return size;
}

namespace {

// The library's text made in blocks of tracks by a few threads and written in order by the
// caller's: on one thread, making a large library's text took about twice as long as writing it.
// At most two blocks a maker are made and not yet written, so that the save holds a few MB.
class block_makers {
public:
    static constexpr std::size_t tracks_a_block = 4096;

    block_makers(std::span<const profile_contents::track> tracks, unsigned makers)
        : m_tracks(tracks),
          m_blocks((tracks.size() + tracks_a_block - 1) / tracks_a_block),
          m_texts(2 * std::size_t{makers}),
          m_made(m_texts.size(), none)
    {
        try {
            for (unsigned m = 0; m < makers; ++m)
                m_threads.emplace_back([this] { make(); });
        } catch (...) {
            // A thread the system would not start: those started end, and the caller is told.
            end();
            throw;
        }
    }
    block_makers(const block_makers&) = delete;
    block_makers& operator=(const block_makers&) = delete;
    ~block_makers() { end(); }

    // Hands each block's text to `write`, in order; throws what a maker or `write` threw.
    template <class Write> void write_all(Write write)
    {
        for (std::size_t block = 0; block < m_blocks; ++block) {
            const std::size_t slot = block % m_texts.size();
            {
                std::unique_lock<std::mutex> held(m_lock);
                m_changed.wait(held, [&] { return m_made[slot] == block || m_failure; });
                if (m_failure)
                    std::rethrow_exception(m_failure);
            }
            write(std::string_view(m_texts[slot]));
            {
                const std::lock_guard<std::mutex> held(m_lock);
                m_written = block + 1;
            }
            m_changed.notify_all();
        }
    }

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    void end() noexcept
    {
        {
            const std::lock_guard<std::mutex> held(m_lock);
            m_ending = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    void make()
    {
        // Made in a string of this thread's own and swapped into its slot when done: the slots'
        // strings lie side by side, and a size changed at every append of another thread's
        // string there made each thread's cache line go back and forth, three times the work.
        std::string made;
        for (;;) {
            std::size_t block = 0;
            {
                std::unique_lock<std::mutex> held(m_lock);
                // A slot is free again once the block it held is written.
                m_changed.wait(held, [&] { return m_ending || m_next < m_written + m_texts.size(); });
                if (m_ending || m_next >= m_blocks)
                    return;
                block = m_next++;
            }
            try {
                made.clear();
                const std::size_t first = block * tracks_a_block;
                write_library(m_tracks.subspan(first, std::min(tracks_a_block, m_tracks.size() - first)),
                    [&](std::string_view piece) { made += piece; });
                made.swap(m_texts[block % m_texts.size()]);
            } catch (...) {
                const std::lock_guard<std::mutex> held(m_lock);
                m_failure = std::current_exception();
                m_changed.notify_all();
                return;
            }
            {
                const std::lock_guard<std::mutex> held(m_lock);
                m_made[block % m_texts.size()] = block;
            }
            m_changed.notify_all();
        }
    }

    std::span<const profile_contents::track> m_tracks;
    std::size_t m_blocks;
    std::vector<std::string> m_texts;
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Under m_lock: the block each slot holds made, the next block to make, the blocks written.
    std::vector<std::size_t> m_made;
    std::size_t m_next = 0;
    std::size_t m_written = 0;
    bool m_ending = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

} // namespace

void profile::write_library_text(const std::vector<profile_contents::track>& tracks, atomic_file::staged_writer& out)
{
    const auto write = [&](std::string_view piece) { out.write(piece); };
    const unsigned makers = std::min(3U, std::thread::hardware_concurrency());
    if (makers >= 2 && tracks.size() >= 4 * block_makers::tracks_a_block) {
        std::optional<block_makers> made;
        try {
            made.emplace(tracks, makers);
        } catch (const std::system_error&) {
            // No thread to spare: the text is made here, as for a small library.
        }
        if (made) {
            made->write_all(write);
            return;
        }
    }
    write_library(tracks, write);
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
