// Feeds arbitrary bytes to what the player parses from an iPod: the iPod reader's answer and the
// Play Counts file's check, and the tag values of a parsed answer to the listing's comparisons.
// An answer that parses is held to a round trip: written again, it parses to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "media/ipod_answer.h"
#include "media/tag_difference.h"

namespace {

std::string written(const ipod_answer::reading& read)
{
    std::string answer(ipod_answer::magic);
    for (const std::string& line : read.plays.log)
        ipod_answer::add_text(answer, ipod_answer::kind_log, line);
    if (read.plays.log_left_out != 0)
        ipod_answer::add_log_left_out(answer, read.plays.log_left_out);
    if (read.failure) {
        ipod_answer::add_text(answer, ipod_answer::kind_failure, *read.failure);
        ipod_answer::add_end(answer, 0);
        return answer;
    }
    ipod_answer::add_text(answer, ipod_answer::kind_identity, read.plays.identity);
    ipod_answer::add_text(answer, ipod_answer::kind_name, read.plays.name);
    if (read.plays.play_counts_entries)
        ipod_answer::add_play_counts(answer, *read.plays.play_counts_entries);
    for (const ipod_reader::ipod_track& track : read.plays.tracks)
        ipod_answer::add_track(answer, track, read.plays.tags_of(track));
    ipod_answer::add_end(answer, read.plays.tracks.size());
    return answer;
}

bool same(const ipod_answer::reading& a, const ipod_answer::reading& b)
{
    if (a.failure != b.failure || a.plays.identity != b.plays.identity || a.plays.log != b.plays.log
        || a.plays.log_left_out != b.plays.log_left_out)
        return false;
    if (a.failure)
        return true;
    if (a.plays.name != b.plays.name || a.plays.play_counts_entries != b.plays.play_counts_entries
        || a.plays.tracks.size() != b.plays.tracks.size())
        return false;
    for (std::size_t i = 0; i < a.plays.tracks.size(); ++i) {
        const auto& x = a.plays.tracks[i];
        const auto& y = b.plays.tracks[i];
        if (x.dbid != y.dbid || x.play_count != y.play_count || x.recent_plays != y.recent_plays
            || x.last_played != y.last_played || a.plays.tags_of(x) != b.plays.tags_of(y))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    try {
        const std::uint32_t entries = ipod_answer::check_play_counts(bytes, "Play Counts");
        // What the check passes holds every entry it counts.
        if (size < 16 || 16ULL + 8ULL * entries > size)
            std::abort();
    } catch (const std::runtime_error&) {
    }

    std::string fault;
    const std::optional<ipod_answer::reading> read = ipod_answer::parse(bytes, fault);
    if (!read) {
        if (fault.empty())
            std::abort();
        return 0;
    }
    std::string again_fault;
    const std::optional<ipod_answer::reading> again = ipod_answer::parse(written(*read), again_fault);
    if (!again || !same(*read, *again))
        std::abort();

    // The listing's view of the values: each compares equal to itself, and its loose form is
    // stable.
    std::string_view previous;
    for (const ipod_reader::ipod_track& track : read->plays.tracks) {
        read->plays.tags_of(track).for_each([](std::string_view, std::size_t) {},
            [&](std::string_view, std::string_view value) {
                const std::string shown = tag_difference::visible(value);
                if (shown.size() < 2 || !tag_difference::how(value, value).empty())
                    std::abort();
                const std::string loose = tag_difference::loose(value);
                if (tag_difference::loose(loose) != loose)
                    std::abort();
                (void)tag_difference::how(value, previous);
                previous = value;
            });
    }
    return 0;
}
