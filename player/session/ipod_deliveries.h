#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "media/ipod_reader.h"
#include "profile/profile_contents.h"

// What the iPod import remembers of each iPod, and which of its plays are in the component's
// queue. A play is delivered once a flush of that queue took it and wrote it; until then it is
// in flight, and no import offers it again. A play that a flush dropped, or that was lost with
// the queue, counts as never delivered: the next import offers it again.
//
// A play is a count, never a time: a track has new plays when its play count (which holds the
// Play Counts file's plays, and those another program's sync folded in) is higher than the one
// remembered; a lower count is a reset and starts again as a track seen for the first time,
// which takes the count its database held before its Play Counts plays. However many new plays
// a track has, they go as one play at its last play time: times are stamps only, so a change
// of the computer's zone or clock delivers nothing again. A play that no library track matches
// waits, remembered with its tags, until one does. Main thread only, like the session.
class ipod_deliveries {
public:
    using device_mark = profile_contents::device_mark;
    using device_track = profile_contents::device_track;
    using waiting_play = profile_contents::waiting_play;

    explicit ipod_deliveries(std::vector<device_mark> marks = {}) : m_marks(std::move(marks)) {}

    // What one import of an iPod finds.
    struct offer {
        // Tracks with new plays: indexes into the read's tracks, in the database's order.
        std::vector<std::size_t> plays;
        // The remembered plays that wait for a library track and are not in flight: indexes
        // into the iPod's waiting plays.
        std::vector<std::size_t> waiting;
        // The tracks played since the iPod's last sync (and since the last import, where
        // another program's sync folded plays in), and how many times: those with new plays,
        // those delivered or counted before and those queued already.
        std::size_t tracks_played = 0;
        std::uint64_t times_played = 0;
        // Tracks of the Play Counts file whose plays were delivered before.
        std::size_t delivered_before = 0;
        // Tracks of the Play Counts file whose play was counted before: it waits for a
        // library track, or it is not music.
        std::size_t counted_before = 0;
        // Tracks whose new plays are queued already, waiting for a flush.
        std::size_t in_flight = 0;
        // Tracks skipped because an earlier track of the database has their id.
        std::size_t repeated_ids = 0;
        // The Play Counts file has another number of entries than the database has tracks: it
        // was written for another database, and none of its plays is credited.
        bool foreign_play_counts = false;
        // The read's ids with their indexes, sorted: remember() walks them again.
        std::vector<std::pair<std::uint64_t, std::size_t>> ids;
    };

    // What became of a new play at the import.
    enum class outcome {
        // Handed to the component, to be delivered at a flush or offered again.
        offered,
        // No library track has it: it waits for one.
        waits,
        // No library track has it, and it is a podcast, an audiobook, a movie or a TV show:
        // counted once, and no more.
        not_music,
    };

    // A play handed to the component: a track's at its play count, or a waiting one.
    struct queued_play {
        std::uint64_t dbid = 0;
        std::uint32_t play_count = 0;
        std::uint64_t last_played = 0;
        bool waited = false;
        friend auto operator<=>(const queued_play&, const queued_play&) = default;
    };

    // Whether libgpod's media type is not music: a movie, a podcast, an audiobook or a TV show
    // (a music video is matched as a song).
    static bool is_not_music(std::uint32_t media_type) noexcept;

    // Older players named an iPod without a FireWire GUID by its folder: what they remembered
    // of the iPod read from that folder becomes its own, unless it has a memory already.
    void take_over(const std::string& folder_identity, const std::string& identity);

    // What is new on the iPod just read (its times converted already); changes nothing.
    offer offered(const ipod_reader::ipod_plays& read) const;
    // The iPod's plays that wait for a library track.
    const std::vector<waiting_play>& waiting_of(const std::string& identity) const;
    // Whether the iPod's memory came through a repair (see device_mark::unsure).
    bool unsure(const std::string& identity) const;
    // Remembers every track of the iPod as it stands now, with no play taken, and the iPod as
    // sure again.
    void remember_as_it_stands(const ipod_reader::ipod_plays& read);
    // Remembers every track of the database: one whose new plays were offered as it stood
    // before them, so that they stay new until delivered; every other as it stands now (a
    // track unchanged keeps what was remembered). `outcomes` and `tags` go with the offer's
    // plays, in order; a play that waits is remembered with its tags. Tracks no longer in the
    // database are forgotten. Takes the tags of the plays that wait.
    void remember(const ipod_reader::ipod_plays& read, const offer& found, const std::vector<outcome>& outcomes,
        std::vector<track_tags>& tags);
    // The component queued these plays of the iPod: they are in flight.
    void queued(const std::string& identity, const std::vector<queued_play>& plays);

    bool has_in_flight() const noexcept { return m_in_flight_count != 0; }
    std::size_t in_flight() const noexcept { return m_in_flight_count; }
    // A flush took every play in flight. With `written` they count as delivered; otherwise
    // they were dropped and the next import offers them again. Returns how many there were.
    std::size_t flushed(bool written);

    const std::vector<device_mark>& marks() const noexcept { return m_marks; }
    // The identities of the iPods named so: by identity, else every one of that name.
    std::vector<std::string> named(const std::string& ipod) const;
    // Forgets the iPod of this identity with its waiting plays, so that its next import is a
    // first one.
    void forget(const std::string& identity);

private:
    const device_mark* mark_of(const std::string& device) const;
    const std::vector<queued_play>* in_flight_of(const std::string& device) const;

    std::vector<device_mark> m_marks;
    // By iPod, each sorted and once; ordered so that a flush that takes two plays of a track
    // leaves the later one remembered.
    std::map<std::string, std::vector<queued_play>> m_in_flight;
    std::size_t m_in_flight_count = 0;
};
