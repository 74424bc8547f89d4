#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "media/ipod_reader.h"
#include "profile/profile_contents.h"

// What the iPod import remembers of each iPod, and which of its plays are in the component's
// queue. A play is delivered once a flush of that queue took it and wrote it; until then it is
// in flight, and no import offers it again. A play that a flush dropped, or that was lost with
// the queue, counts as never delivered: the next import offers it again.
//
// Per track of an iPod it keeps the play count and last play that were accounted for (see
// profile_contents::device_track). A track whose values differ has a new play: from the Play
// Counts file when the file has plays of it, else folded into the database by another
// program's sync, which shows as a higher count or a later last play. Either way it is one
// play, at the track's last play time. Main thread only, like the session.
class ipod_deliveries {
public:
    using device_mark = profile_contents::device_mark;
    using device_track = profile_contents::device_track;

    explicit ipod_deliveries(std::vector<device_mark> marks = {}) : m_marks(std::move(marks)) {}

    // What one import of an iPod finds: which of its tracks have a new play.
    struct offer {
        // Indexes into the read's tracks, in the database's order.
        std::vector<std::size_t> plays;
        // How many times those tracks were played: each goes as one play, at its last.
        std::uint64_t times = 0;
        // Plays of the Play Counts file that were delivered before.
        std::size_t delivered_before = 0;
        // New plays that are queued already, waiting for a flush.
        std::size_t in_flight = 0;
        // Tracks skipped because an earlier track of the database has their id.
        std::size_t repeated_ids = 0;
        // The iPod is new to the profile: only the Play Counts file's plays are taken.
        bool first_import = false;
    };

    // Older players named an iPod without a FireWire GUID by its folder: what they remembered
    // of the iPod read from that folder becomes its own, unless it has a memory already.
    void take_over(const std::string& folder_identity, const std::string& identity);

    // What is new on the iPod just read; changes nothing.
    offer offered(const ipod_reader::ipod_plays& read) const;
    // Remembers every track of the database: a track with nothing new, or seen for the first
    // time, as it stands now; one with a new play as it stood before, so that the play stays
    // new until it is delivered. Tracks no longer in the database are forgotten.
    void remember(const ipod_reader::ipod_plays& read, const offer& found);
    // The component queued these plays (indexes into the read's tracks): they are in flight.
    void queued(const ipod_reader::ipod_plays& read, const std::vector<std::size_t>& tracks);

    bool has_in_flight() const noexcept { return m_in_flight_count != 0; }
    std::size_t in_flight() const noexcept { return m_in_flight_count; }
    // A flush took every play in flight. With `written` they count as delivered; otherwise
    // they were dropped and the next import offers them again. Returns how many there were.
    std::size_t flushed(bool written);

    const std::vector<device_mark>& marks() const noexcept { return m_marks; }
    // Forgets the iPod named so (its identity, or its name where no other has it), so that
    // its next import is a first one. Returns the identity forgotten, or nothing when no iPod
    // is named so.
    std::optional<std::string> forget(const std::string& ipod);

private:
    // A track's dbid, play count and last play.
    using flying_play = std::tuple<std::uint64_t, std::uint32_t, std::uint64_t>;

    const device_mark* mark_of(const std::string& device) const;
    const std::vector<flying_play>* in_flight_of(const std::string& device) const;
    static bool is_in_flight(const std::vector<flying_play>* plays, const device_track& values);

    std::vector<device_mark> m_marks;
    // By iPod, each sorted and once; ordered so that a flush that takes two plays of a track
    // leaves the later one remembered.
    std::map<std::string, std::vector<flying_play>> m_in_flight;
    std::size_t m_in_flight_count = 0;
};
