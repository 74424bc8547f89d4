// What the scan and the iPod import make of a file's or a device's fields, on every build.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "media/ipod_reader.h"
#include "media/media_scan.h"

namespace media_scan {

void add_values(std::vector<player_track::tag>& tags, const std::string& field, std::vector<std::string> values)
{
    auto existing =
        std::find_if(tags.begin(), tags.end(), [&](const player_track::tag& tag) { return tag.first == field; });
    if (existing == tags.end())
        tags.push_back({field, std::move(values)});
    else
        existing->second.insert(existing->second.end(), values.begin(), values.end());
}

void add_number_pair_field(
    std::vector<player_track::tag>& tags, const std::string& field, const std::vector<std::string>& values)
{
    const std::string total_field = field == "DISCNUMBER" ? "TOTALDISCS" : "TOTALTRACKS";
    const auto add = [&](const std::string& name, std::string value) { add_values(tags, name, {std::move(value)}); };
    for (const std::string& value : values) {
        const std::size_t slash = value.find('/');
        if (slash == std::string::npos) {
            add(field, value);
            continue;
        }
        if (slash != 0)
            add(field, value.substr(0, slash));
        if (slash + 1 < value.size())
            add(total_field, value.substr(slash + 1));
    }
}

std::size_t read_files(const std::vector<read_request>& files, unsigned threads,
    const std::function<void(std::size_t, read_outcome&)>& done, const std::function<bool(std::size_t)>& poll)
{
    // Each reader takes the next file; the outcomes are handed on in order here, so that the
    // messages and the library do not depend on which thread read what.
    const auto read_one = [&](std::size_t index) {
        read_outcome outcome;
        try {
            if (files[index].file)
                outcome = read_audio_file(files[index].file->path, files[index].file->stamp.size);
        } catch (const std::exception& e) {
            // Out of memory on a file that claims a huge tag, say: that file is unreadable.
            outcome.reason = std::string("cannot read: ") + e.what();
        }
        return outcome;
    };
    if (threads <= 1) {
        // On one thread the files are read here: handing each over would cost two thread switches.
        for (std::size_t index = 0; index < files.size(); ++index) {
            if (!poll(index))
                return index;
            read_outcome outcome = read_one(index);
            done(index, outcome);
        }
        return files.size();
    }
    std::vector<read_outcome> outcomes(files.size());
    std::deque<bool> finished(files.size(), false);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // The first file not handed on yet (the caller's own), and the one it waits for (under `lock`).
    std::size_t handed = 0;
    std::size_t awaited = 0;
    std::mutex lock;
    std::condition_variable changed;
    const auto reader = [&] {
        while (!stop) {
            const std::size_t index = next++;
            if (index >= files.size())
                return;
            read_outcome outcome = read_one(index);
            const std::lock_guard<std::mutex> held(lock);
            outcomes[index] = std::move(outcome);
            finished[index] = true;
            // Only the file the caller waits for wakes it.
            if (index == awaited)
                changed.notify_one();
        }
    };
    std::vector<std::thread> readers;
    const std::size_t count = std::min<std::size_t>(std::max(threads, 1U), std::max<std::size_t>(files.size(), 1));
    try {
        for (std::size_t i = 0; i < count; ++i)
            readers.emplace_back(reader);
    } catch (...) {
        // No thread to be had: those started still finish, and the rest is read here.
        if (readers.empty())
            reader();
    }
    // Whatever `done` or `poll` throws (out of memory), the readers stop and are joined first.
    const auto join = [&] {
        stop = true;
        for (std::thread& thread : readers)
            thread.join();
    };
    std::unique_lock<std::mutex> held(lock);
    try {
        while (handed < files.size()) {
            awaited = handed;
            changed.wait_for(held, std::chrono::milliseconds(100), [&] { return finished[handed]; });
            while (handed < files.size() && finished[handed]) {
                read_outcome outcome = std::move(outcomes[handed]);
                held.unlock();
                done(handed, outcome);
                ++handed;
                held.lock();
            }
            held.unlock();
            const bool go_on = poll(handed);
            held.lock();
            if (!go_on)
                break;
        }
    } catch (...) {
        if (held.owns_lock())
            held.unlock();
        join();
        throw;
    }
    held.unlock();
    join();
    return handed;
}

} // namespace media_scan

namespace ipod_reader {

std::uint64_t host_time_from_unix(std::int64_t seconds) noexcept
{
    // 1601-01-01 to 1970-01-01 UTC, in seconds.
    constexpr std::int64_t epoch_offset = 11644473600;
    constexpr std::uint64_t ticks_per_second = 10000000;
    if (seconds <= -epoch_offset)
        return 0;
    return static_cast<std::uint64_t>(seconds + epoch_offset) * ticks_per_second;
}

} // namespace ipod_reader
