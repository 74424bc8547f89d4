#include "session/ipod_deliveries.h"

#include <algorithm>

namespace {

using device_track = profile_contents::device_track;
using queued_play = ipod_deliveries::queued_play;

bool by_dbid(const device_track& a, const device_track& b) noexcept
{
    return a.dbid < b.dbid;
}

// What the mark remembers of each track of the read, by one sort of the read's ids and one walk
// beside the mark's tracks (sorted by dbid) rather than a search per track.
struct read_order {
    // The read's indexes of each id's first track, by dbid.
    std::vector<std::size_t> firsts;
    // By the read's index: the mark's values of that id, or none.
    std::vector<const device_track*> before;
    // By the read's index: an earlier track of the read has the same id.
    std::vector<bool> repeated;
};

std::vector<std::pair<std::uint64_t, std::size_t>> ids_of(const ipod_reader::ipod_plays& read)
{
    const std::size_t count = read.tracks.size();
    std::vector<std::pair<std::uint64_t, std::size_t>> ids(count);
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = {read.tracks[i].dbid, i};
    std::sort(ids.begin(), ids.end());
    return ids;
}

// `ids` are ids_of(read).
read_order order_of(
    const std::vector<std::pair<std::uint64_t, std::size_t>>& ids, const std::vector<device_track>* known)
{
    const std::size_t count = ids.size();
    read_order order;
    order.firsts.reserve(count);
    order.before.assign(count, nullptr);
    order.repeated.assign(count, false);
    auto next = known ? known->begin() : std::vector<device_track>::const_iterator{};
    const auto end = known ? known->end() : next;
    for (std::size_t k = 0; k < count; ++k) {
        const auto [dbid, i] = ids[k];
        if (k > 0 && ids[k - 1].first == dbid) {
            order.repeated[i] = true;
            continue;
        }
        order.firsts.push_back(i);
        while (next != end && next->dbid < dbid)
            ++next;
        if (next != end && next->dbid == dbid)
            order.before[i] = &*next;
    }
    return order;
}

// What an import takes as given for every track of the iPod.
struct import_context {
    // The Play Counts file's entries when they are not the database's tracks: no track is
    // credited a play.
    std::optional<std::uint32_t> foreign_entries;
    // An older player's time, at the first import since it: every play up to it was delivered.
    std::optional<std::uint64_t> older_until;
    // The iPod's plays in flight, sorted.
    const std::vector<queued_play>* flying = nullptr;
};

import_context context_of(const ipod_reader::ipod_plays& read, const profile_contents::device_mark* mark,
    const std::vector<queued_play>* flying)
{
    import_context context;
    if (read.play_counts_entries && *read.play_counts_entries != read.tracks.size())
        context.foreign_entries = read.play_counts_entries;
    if (mark && mark->tracks.empty() && mark->delivered_until != 0)
        context.older_until = mark->delivered_until;
    context.flying = flying;
    return context;
}

// Where a track's count stood before the plays this import may find new.
struct assessment {
    std::uint32_t base = 0;
    // The last play remembered with that count.
    std::uint64_t base_last = 0;
    // The highest count among the track's plays in flight, 0 for none.
    std::uint32_t flown = 0;
    // False while the Play Counts file belongs to another database.
    bool credited = true;
};

assessment assess(const ipod_reader::ipod_track& track, const device_track* before, const import_context& context)
{
    assessment a;
    const std::uint32_t count = track.play_count;
    const std::uint32_t recent = std::min(track.recent_plays, count);
    if (context.flying) {
        const auto first =
            std::lower_bound(context.flying->begin(), context.flying->end(), queued_play{track.dbid, 0, 0, false});
        for (auto it = first; it != context.flying->end() && it->dbid == track.dbid; ++it) {
            if (!it->waited)
                a.flown = std::max(a.flown, it->play_count);
        }
    }
    if (context.foreign_entries) {
        // No count of this read is to be trusted: libgpod counted the file's plays in, and the
        // plays of the file it replaced are gone from it. What is remembered stays; a track
        // seen first takes its count without the file's plays.
        a.credited = false;
        a.base = before ? before->play_count : count - recent;
        a.base_last = before ? before->last_played : 0;
    } else if (before && count >= before->play_count) {
        a.base = before->play_count;
        a.base_last = before->last_played;
    } else if (context.older_until) {
        // Seen first since an older player, which kept one time: a play up to it was
        // delivered; a later one not in the Play Counts file was folded in by a sync.
        const std::uint64_t until = *context.older_until;
        if (recent > 0)
            a.base = track.last_played != 0 && track.last_played <= until ? count : count - recent;
        else
            a.base = track.last_played > until ? count - std::min<std::uint32_t>(count, 1) : count;
    } else {
        // Seen first, or reset to a lower count: its plays since the last sync are new.
        a.base = count - recent;
    }
    return a;
}

} // namespace

bool ipod_deliveries::is_not_music(std::uint32_t media_type) noexcept
{
    constexpr std::uint32_t movie = 0x02, podcast = 0x04, audiobook = 0x08, music_video = 0x20, tv_show = 0x40;
    return (media_type & music_video) == 0 && (media_type & (movie | podcast | audiobook | tv_show)) != 0;
}

const ipod_deliveries::device_mark* ipod_deliveries::mark_of(const std::string& device) const
{
    const auto found =
        std::find_if(m_marks.begin(), m_marks.end(), [&](const device_mark& m) { return m.device == device; });
    return found == m_marks.end() ? nullptr : &*found;
}

const std::vector<ipod_deliveries::queued_play>* ipod_deliveries::in_flight_of(const std::string& device) const
{
    const auto plays = m_in_flight.find(device);
    return plays == m_in_flight.end() ? nullptr : &plays->second;
}

const std::vector<ipod_deliveries::waiting_play>& ipod_deliveries::waiting_of(const std::string& identity) const
{
    static const std::vector<waiting_play> none;
    const device_mark* mark = mark_of(identity);
    return mark ? mark->waiting : none;
}

std::vector<std::string> ipod_deliveries::named(const std::string& ipod) const
{
    if (mark_of(ipod))
        return {ipod};
    std::vector<std::string> identities;
    for (const device_mark& mark : m_marks) {
        if (!mark.name.empty() && mark.name == ipod)
            identities.push_back(mark.device);
    }
    return identities;
}

void ipod_deliveries::forget(const std::string& identity)
{
    std::erase_if(m_marks, [&](const device_mark& m) { return m.device == identity; });
}

void ipod_deliveries::take_over(const std::string& folder_identity, const std::string& identity)
{
    if (folder_identity == identity || mark_of(identity))
        return;
    const auto folder =
        std::find_if(m_marks.begin(), m_marks.end(), [&](const device_mark& m) { return m.device == folder_identity; });
    if (folder != m_marks.end())
        folder->device = identity;
}

ipod_deliveries::offer ipod_deliveries::offered(const ipod_reader::ipod_plays& read) const
{
    offer found;
    const device_mark* mark = mark_of(read.identity);
    const std::vector<queued_play>* flying = in_flight_of(read.identity);
    const import_context context = context_of(read, mark, flying);
    found.foreign_play_counts = context.foreign_entries.has_value();
    found.ids = ids_of(read);
    const read_order order = order_of(found.ids, mark ? &mark->tracks : nullptr);
    // The ids of the tracks that have a play waiting, for telling those counted before.
    std::vector<std::uint64_t> waiting_ids;
    if (mark) {
        for (std::size_t w = 0; w < mark->waiting.size(); ++w) {
            const waiting_play& play = mark->waiting[w];
            waiting_ids.push_back(play.dbid);
            const queued_play key{play.dbid, play.play_count, play.last_played, true};
            if (!flying || !std::binary_search(flying->begin(), flying->end(), key))
                found.waiting.push_back(w);
        }
        std::sort(waiting_ids.begin(), waiting_ids.end());
    }
    for (std::size_t i = 0; i < read.tracks.size(); ++i) {
        const ipod_reader::ipod_track& track = read.tracks[i];
        if (order.repeated[i]) {
            ++found.repeated_ids;
            continue;
        }
        const assessment a = assess(track, order.before[i], context);
        if (!a.credited)
            continue;
        const std::uint32_t count = track.play_count;
        const std::uint32_t recent = std::min(track.recent_plays, count);
        if (count <= a.base) {
            if (recent == 0)
                continue;
            ++found.tracks_played;
            found.times_played += recent;
            if (std::binary_search(waiting_ids.begin(), waiting_ids.end(), track.dbid)
                || is_not_music(track.media_type))
                ++found.counted_before;
            else
                ++found.delivered_before;
            continue;
        }
        ++found.tracks_played;
        found.times_played += std::max(recent, count - a.base);
        if (a.flown >= count) {
            ++found.in_flight;
            continue;
        }
        found.plays.push_back(i);
    }
    return found;
}

void ipod_deliveries::remember(const ipod_reader::ipod_plays& read, const offer& found,
    const std::vector<outcome>& outcomes, std::vector<track_tags>& tags)
{
    auto mark =
        std::find_if(m_marks.begin(), m_marks.end(), [&](const device_mark& m) { return m.device == read.identity; });
    if (mark == m_marks.end()) {
        m_marks.push_back({read.identity, 0, {}});
        mark = m_marks.end() - 1;
    }
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> offered_as(read.tracks.size(), none);
    for (std::size_t k = 0; k < found.plays.size(); ++k)
        offered_as[found.plays[k]] = k;
    const import_context context = context_of(read, &*mark, in_flight_of(read.identity));
    // The offer's sorted ids, unless it was not made of this read.
    const auto own = found.ids.size() == read.tracks.size() ? decltype(found.ids){} : ids_of(read);
    const read_order order = order_of(own.empty() ? found.ids : own, &mark->tracks);
    // Taken in the order of their ids, the tracks come sorted as the mark keeps them.
    std::vector<device_track> tracks;
    tracks.reserve(order.firsts.size());
    for (const std::size_t i : order.firsts) {
        const ipod_reader::ipod_track& track = read.tracks[i];
        const device_track now{track.dbid, track.play_count, track.last_played};
        const device_track* before = order.before[i];
        const assessment a = assess(track, before, context);
        const device_track base{track.dbid, a.base, a.base_last};
        const std::size_t k = offered_as[i];
        if (k != none) {
            if (outcomes[k] == outcome::offered) {
                tracks.push_back(base);
                continue;
            }
            tracks.push_back(now);
            if (outcomes[k] == outcome::waits)
                mark->waiting.push_back({track.dbid, track.play_count, track.last_played, std::move(tags[k])});
        } else if (!a.credited || track.play_count > a.base) {
            // Credited nothing, or new plays in flight: they are accounted for at the flush.
            tracks.push_back(base);
        } else if (before && before->play_count == track.play_count) {
            tracks.push_back(*before);
        } else {
            tracks.push_back(now);
        }
    }
    mark->tracks = std::move(tracks);
    mark->name = read.name;
}

bool ipod_deliveries::unsure(const std::string& identity) const
{
    const device_mark* mark = mark_of(identity);
    return mark && mark->unsure;
}

void ipod_deliveries::remember_as_it_stands(const ipod_reader::ipod_plays& read)
{
    auto mark =
        std::find_if(m_marks.begin(), m_marks.end(), [&](const device_mark& m) { return m.device == read.identity; });
    if (mark == m_marks.end())
        return;
    const read_order order = order_of(ids_of(read), &mark->tracks);
    std::vector<device_track> tracks;
    tracks.reserve(order.firsts.size());
    for (const std::size_t i : order.firsts)
        tracks.push_back({read.tracks[i].dbid, read.tracks[i].play_count, read.tracks[i].last_played});
    mark->tracks = std::move(tracks);
    mark->name = read.name;
    mark->unsure = false;
}

void ipod_deliveries::queued(const std::string& identity, const std::vector<queued_play>& plays)
{
    if (plays.empty())
        return;
    std::vector<queued_play>& flying = m_in_flight[identity];
    const std::size_t before = flying.size();
    flying.insert(flying.end(), plays.begin(), plays.end());
    std::sort(flying.begin(), flying.end());
    flying.erase(std::unique(flying.begin(), flying.end()), flying.end());
    m_in_flight_count += flying.size() - before;
}

std::size_t ipod_deliveries::flushed(bool written)
{
    const std::size_t count = m_in_flight_count;
    for (const auto& flying : m_in_flight) {
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        const std::string& device = flying.first;
        const auto& plays = flying.second;
        auto mark =
            std::find_if(m_marks.begin(), m_marks.end(), [&](const device_mark& m) { return m.device == device; });
        if (!written || mark == m_marks.end())
            continue;
        for (const queued_play& play : plays) {
            ++mark->delivered_plays;
            mark->latest_delivered = std::max(mark->latest_delivered, play.last_played);
            if (play.waited) {
                std::erase_if(mark->waiting,
                    [&](const waiting_play& w) { return w.dbid == play.dbid && w.play_count == play.play_count; });
                continue;
            }
            const device_track values{play.dbid, play.play_count, play.last_played};
            auto at = std::lower_bound(mark->tracks.begin(), mark->tracks.end(), values, by_dbid);
            if (at != mark->tracks.end() && at->dbid == play.dbid)
                *at = values;
            else
                mark->tracks.insert(at, values);
        }
    }
    m_in_flight.clear();
    m_in_flight_count = 0;
    return count;
}
