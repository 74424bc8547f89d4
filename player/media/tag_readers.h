#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/media_scan.h"

// The music folder scan's readers: TagLib runs in reader processes (tunetrail-tag-reader, beside
// the player), so that a file that crashes TagLib or makes it loop costs that file, never the
// session. Files go to the readers in blocks as the walk finds them, and each answer streams
// back as it is read.
//
// A reader that ends with files unanswered (a crash, an answer out of its form) leaves the first
// of them, the one it was reading, to be read again alone in a new reader; the others go to the
// readers again. Ended a second time, that file is blamed ("TagLib crashed reading it (signal
// 11)"), an unreadable file with that reason. A reader that gives no answer for a while (a few
// seconds, more for a large file) while it runs is ended and its file blamed as hung: time that
// it or the player spent stopped (Ctrl-Z) does not count. A reader ended by a stop
// signal (the user's Ctrl-C reaches it too) blames no file.
namespace tag_readers {

class pool {
public:
    // Up to `readers` reader processes (1 or more), started as the files come. `stop`, asked
    // from any thread, says the session is stopping: no reader is started or blamed then.
    pool(unsigned readers, std::function<bool()> stop);
    ~pool();
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // Entry `index` is to be read from the file at `path` of `size` bytes. Entries are queued
    // in rising order; an entry not queued needs no read.
    void read(std::size_t index, const std::string& path, std::uint64_t size);

    // Hands entries 0 to `count` - 1 to `done` in index order, on the calling thread, each
    // queued one with its outcome once it is read, the others with an empty outcome; no entry
    // is queued after this begins. `poll` is asked after each entry, and at least every tenth
    // of a second while one is awaited, with the count done; false stops there. Returns the
    // entries handed on. Throws std::runtime_error when no reader can be started.
    std::size_t hand_on(std::size_t count, const std::function<void(std::size_t, media_scan::read_outcome&)>& done,
        const std::function<bool(std::size_t)>& poll);

    struct state;

private:
    std::unique_ptr<state> m_state;
};

} // namespace tag_readers
