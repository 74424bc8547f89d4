#include "session/ipod_deliveries.h"

#include <algorithm>

namespace {

using device_track = profile_contents::device_track;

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

read_order order_of(const ipod_reader::ipod_plays& read, const std::vector<device_track>* known)
{
    const std::size_t count = read.tracks.size();
    std::vector<std::pair<std::uint64_t, std::size_t>> ids(count);
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = {read.tracks[i].dbid, i};
    std::sort(ids.begin(), ids.end());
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

device_track values_of(const ipod_reader::ipod_track& track)
{
    return {track.dbid, track.play_count, track.last_played};
}

bool same_values(const device_track& a, const device_track& b) noexcept
{
    return a.play_count == b.play_count && a.last_played == b.last_played;
}

} // namespace

const ipod_deliveries::device_mark* ipod_deliveries::mark_of(const std::string& device) const
{
    const auto found =
        std::find_if(m_marks.begin(), m_marks.end(), [&](const device_mark& m) { return m.device == device; });
    return found == m_marks.end() ? nullptr : &*found;
}

const std::vector<ipod_deliveries::flying_play>* ipod_deliveries::in_flight_of(const std::string& device) const
{
    const auto plays = m_in_flight.find(device);
    return plays == m_in_flight.end() ? nullptr : &plays->second;
}

bool ipod_deliveries::is_in_flight(const std::vector<flying_play>* plays, const device_track& values)
{
    return plays
        && std::binary_search(
            plays->begin(), plays->end(), flying_play{values.dbid, values.play_count, values.last_played});
}

std::optional<std::string> ipod_deliveries::forget(const std::string& ipod)
{
    auto found = std::find_if(m_marks.begin(), m_marks.end(), [&](const device_mark& m) { return m.device == ipod; });
    if (found == m_marks.end()) {
        const auto named = [&](const device_mark& m) { return !m.name.empty() && m.name == ipod; };
        if (std::count_if(m_marks.begin(), m_marks.end(), named) != 1)
            return std::nullopt;
        found = std::find_if(m_marks.begin(), m_marks.end(), named);
    }
    std::string identity = found->device;
    m_marks.erase(found);
    return identity;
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
    found.first_import = !mark || (mark->tracks.empty() && mark->delivered_until == 0);
    const std::uint64_t delivered_until = mark ? mark->delivered_until : 0;
    const read_order order = order_of(read, mark ? &mark->tracks : nullptr);
    const std::vector<flying_play>* flying = in_flight_of(read.identity);
    for (std::size_t i = 0; i < read.tracks.size(); ++i) {
        const ipod_reader::ipod_track& track = read.tracks[i];
        if (order.repeated[i]) {
            ++found.repeated_ids;
            continue;
        }
        const device_track now = values_of(track);
        const device_track* before = order.before[i];
        bool is_new = false;
        if (track.recent_plays > 0) {
            // An older player's time stands for every play up to it, on each track.
            const bool delivered =
                before ? same_values(*before, now) : delivered_until != 0 && track.last_played <= delivered_until;
            if (delivered)
                ++found.delivered_before;
            is_new = !delivered;
        } else if (before) {
            is_new = now.play_count > before->play_count || now.last_played > before->last_played;
        } else {
            // A track first seen without plays in the Play Counts file is its own baseline,
            // unless an older player's time shows that a sync folded in later plays.
            is_new = !found.first_import && delivered_until != 0 && track.last_played > delivered_until;
        }
        if (!is_new)
            continue;
        if (is_in_flight(flying, now)) {
            ++found.in_flight;
            continue;
        }
        found.plays.push_back(i);
        if (track.recent_plays > 0)
            found.times += track.recent_plays;
        else if (before && now.play_count > before->play_count)
            found.times += now.play_count - before->play_count;
        else
            found.times += 1;
    }
    return found;
}

void ipod_deliveries::remember(const ipod_reader::ipod_plays& read, const offer& found)
{
    auto mark =
        std::find_if(m_marks.begin(), m_marks.end(), [&](const device_mark& m) { return m.device == read.identity; });
    if (mark == m_marks.end()) {
        m_marks.push_back({read.identity, 0, {}});
        mark = m_marks.end() - 1;
    }
    std::vector<bool> has_new_play(read.tracks.size(), false);
    for (const std::size_t i : found.plays)
        has_new_play[i] = true;
    const read_order order = order_of(read, &mark->tracks);
    const std::vector<flying_play>* flying = in_flight_of(read.identity);
    // Taken in the order of their ids, the tracks come sorted as the mark keeps them.
    std::vector<device_track> tracks;
    tracks.reserve(order.firsts.size());
    for (const std::size_t i : order.firsts) {
        const ipod_reader::ipod_track& track = read.tracks[i];
        const device_track now = values_of(track);
        const device_track* before = order.before[i];
        // A play in flight is new too: it is accounted for when the flush takes it.
        const bool waiting = has_new_play[i] || is_in_flight(flying, now);
        if (!waiting)
            tracks.push_back(now);
        else if (before)
            tracks.push_back(*before);
        else if (track.recent_plays > 0)
            // As the track stood before the plays of the Play Counts file, which libgpod counts in.
            tracks.push_back({track.dbid, track.play_count - std::min(track.play_count, track.recent_plays), 0});
        else
            tracks.push_back({track.dbid, track.play_count, mark->delivered_until});
    }
    mark->tracks = std::move(tracks);
    mark->name = read.name;
}

void ipod_deliveries::queued(const ipod_reader::ipod_plays& read, const std::vector<std::size_t>& tracks)
{
    if (tracks.empty())
        return;
    std::vector<flying_play>& plays = m_in_flight[read.identity];
    const std::size_t before = plays.size();
    for (const std::size_t i : tracks) {
        const ipod_reader::ipod_track& track = read.tracks[i];
        plays.emplace_back(track.dbid, track.play_count, track.last_played);
    }
    std::sort(plays.begin(), plays.end());
    plays.erase(std::unique(plays.begin(), plays.end()), plays.end());
    m_in_flight_count += plays.size() - before;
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
        for (const auto& [dbid, play_count, last_played] : plays) {
            const device_track values{dbid, play_count, last_played};
            ++mark->delivered_plays;
            mark->latest_delivered = std::max(mark->latest_delivered, last_played);
            auto at = std::lower_bound(mark->tracks.begin(), mark->tracks.end(), values, by_dbid);
            if (at != mark->tracks.end() && at->dbid == dbid)
                *at = values;
            else
                mark->tracks.insert(at, values);
        }
    }
    m_in_flight.clear();
    m_in_flight_count = 0;
    return count;
}
