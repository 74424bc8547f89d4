// The iPod import's side in the player: runs tunetrail-ipod-reader, which reads the database with
// libgpod (native builds only; see cmake/real_inputs.cmake), and takes its answer off a pipe.
#include "media/ipod_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <stdexcept>
#include <system_error>

#include "media/ipod_answer.h"
#include "media/reader_process.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"

namespace ipod_reader {

namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

// The sizes of the files the reader parses; 0 for one that is not a regular file.
struct database_size {
    std::uintmax_t plain = 0;
    std::uintmax_t compressed = 0;
    std::uintmax_t play_counts = 0;
};

database_size size_of(const fs::path& folder)
{
    database_size size;
    const std::pair<const char*, std::uintmax_t*> files[] = {
        {"iTunesDB", &size.plain}, {"iTunesCDB", &size.compressed}, {"Play Counts", &size.play_counts}};
    for (const auto& [name, bytes] : files) {
        std::error_code error;
        const fs::path path = folder / "iPod_Control" / "iTunes" / name;
        // The size of a regular file only: stat does not open, so a FIFO holds nothing up.
        if (fs::is_regular_file(path, error))
            *bytes = fs::file_size(path, error);
    }
    return size;
}

// Time for the reader: a few seconds to start, and one more per megabyte of the files it parses.
std::chrono::milliseconds time_allowed(const database_size& size)
{
    return std::chrono::milliseconds(5000 + (size.plain + size.compressed + size.play_counts) / 1000);
}

// The most bytes an answer of this database can hold. Each text of a track record is one of the
// database's UTF-16 strings, which UTF-8 holds in at most 1.5 times its bytes; a track record's
// numbers and heads take under 160 bytes, and every track takes at least 64 bytes of the
// database (libgpod writes track headers of 0x184 bytes, iTunes none under 0x9c). So an answer
// takes under 4 times the database's bytes; twice that, with 4 MiB for the identity, the name,
// the log lines and a failure, leaves ample room. A compressed database (iTunesCDB) is counted at
// zlib's greatest expansion, 1032 times its bytes.
std::uint64_t answer_bound(const database_size& size)
{
    return (std::uint64_t{4} << 20) + 8 * (size.plain + 1032 * size.compressed);
}

// The child: its state as waitpid tells it, ended and waited for unless it was waited for.
class child_process {
public:
    explicit child_process(pid_t pid) : m_pid(pid) {}
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process()
    {
        if (!m_status) {
            kill(m_pid, SIGKILL);
            int status = 0;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    pid_t pid() const noexcept { return m_pid; }
    // Its wait status once it ended.
    const std::optional<int>& status() const noexcept { return m_status; }
    bool stopped() const noexcept { return m_stopped; }
    // Takes what changed since the last look: its end, a stop or a continue. True on a continue.
    bool look()
    {
        bool continued = false;
        while (!m_status) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG | WUNTRACED | WCONTINUED);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                // Not ours to wait for any more: it counts as ended, with nothing to say.
                if (done < 0)
                    m_status = 0;
                break;
            }
            if (WIFSTOPPED(status)) {
                m_stopped = true;
            } else if (WIFCONTINUED(status)) {
                m_stopped = false;
                continued = true;
            } else {
                m_status = status;
                m_stopped = false;
            }
        }
        return continued;
    }
    // Waits until it ended or `deadline` passed; false at the deadline.
    bool wait_until(clock::time_point deadline)
    {
        // A child that closed its answer is about to end: short naps first, longer ones after.
        useconds_t nap = 50;
        for (look(); !m_status; look()) {
            if (clock::now() >= deadline)
                return false;
            usleep(nap);
            nap = std::min<useconds_t>(nap * 2, 2000);
        }
        return true;
    }

private:
    pid_t m_pid;
    std::optional<int> m_status;
    bool m_stopped = false;
};

} // namespace

bool available() noexcept
{
    return true;
}

std::string folder_identity(const std::filesystem::path& folder)
{
    std::error_code error;
    const fs::path canonical = fs::canonical(folder, error);
    return "folder " + path_to_utf8(error ? fs::absolute(folder) : canonical);
}

ipod_plays read_ipod(
    const std::filesystem::path& folder, const stop_check& stop, const std::function<void()>& meanwhile)
{
    const std::string folder_text = path_to_utf8(folder);
    const fs::path reader = reader_process::helper_path("tunetrail-ipod-reader");
    const std::string reader_text = path_to_utf8(reader);
    const std::string where = "the iPod reader " + reader_text;
    reader_process::pipe_ends answer_pipe = reader_process::make_pipe();
    const reader_process::descriptor& read_end = answer_pipe.read;
    const pid_t pid = reader_process::spawn(reader_text, {reader_text, folder_text}, -1, answer_pipe.write.fd, where);
    child_process child(pid);
    answer_pipe.write.reset();
    fcntl(read_end.fd, F_SETFL, O_NONBLOCK);
    // A larger pipe takes the answer in fewer turns between the two processes; where the
    // system refuses, the default one serves.
    fcntl(read_end.fd, F_SETPIPE_SZ, 1 << 20);
    const std::string pid_text = std::to_string(pid);
    const std::string reading = " reading " + folder_text;

    const database_size size = size_of(folder);
    const std::chrono::milliseconds allowed = time_allowed(size);
    const std::uint64_t bound = answer_bound(size);
    if (meanwhile)
        meanwhile();
    ipod_answer::answer_parser answer;
    // The time the reader had, counted only while neither it nor the player is stopped: a gap
    // between two looks far longer than the wait between them is a stop of the player (Ctrl-Z,
    // SIGSTOP), and the reader's time starts again after it, as it does after the reader's own.
    constexpr auto look_every = std::chrono::milliseconds(100);
    constexpr auto longest_gap = std::chrono::milliseconds(1000);
    clock::time_point last_look = clock::now();
    clock::time_point counted_from = last_look;
    // When the reader was first seen stopped, while it stays so; `stop_told` once that was said.
    clock::time_point stopped_since{};
    bool seen_stopped = false;
    bool stop_told = false;
    bool at_end = false;
    for (;;) {
        if (stop.requested && stop.requested())
            throw stopped();
        // What came is read first: a player continued after its reader ended finds the answer.
        while (!at_end) {
            const std::span<char> room = answer.room();
            const ssize_t got = read(read_end.fd, room.data(), room.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                break;
            if (got < 0)
                throw std::system_error(errno, std::generic_category(), "reading the iPod reader's answer");
            if (got == 0) {
                at_end = true;
                break;
            }
            if (answer.received() + static_cast<std::uint64_t>(got) > bound)
                throw std::runtime_error(where + " answered more than the database at " + folder_text + " allows (over "
                    + std::to_string(bound) + " bytes); the answer is refused");
            if (!answer.take(static_cast<std::size_t>(got)))
                throw std::runtime_error(where + " gave a damaged answer: " + answer.fault());
        }
        const bool continued = child.look();
        if (at_end)
            break;
        const clock::time_point now = clock::now();
        if (continued || now - last_look > longest_gap)
            counted_from = now;
        last_look = now;
        if (child.stopped()) {
            counted_from = now;
            if (!seen_stopped)
                stopped_since = now;
            seen_stopped = true;
            // Told once it stays stopped a moment: a Ctrl-Z and its continue reach the player
            // and its reader one after the other.
            if (!stop_told && now - stopped_since >= look_every && stop.say) {
                stop.say("ipod: the reader (pid " + pid_text + ") is stopped; Ctrl-C ends the import");
                stop_told = true;
            }
        } else {
            seen_stopped = false;
            stop_told = false;
        }
        if (now - counted_from >= allowed) {
            throw std::runtime_error(where
                + (answer.received() == 0 ? " gave no answer" : " gave no more of its answer") + " in "
                + std::to_string(allowed.count() / 1000) + " s" + reading);
        }
        pollfd waits[2] = {{read_end.fd, POLLIN, 0}, {stop.wake_descriptor, POLLIN, 0}};
        const int ready = poll(waits, stop.wake_descriptor >= 0 ? 2 : 1, static_cast<int>(look_every.count()));
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waiting for the iPod reader");
    }
    const bool ended = child.wait_until(clock::now() + allowed);
    // Ctrl-C on a terminal reaches the reader too: its end is then the user's, not a crash.
    if (stop.requested && stop.requested())
        throw stopped();
    if (!ended)
        throw std::runtime_error(where + " did not end in time after its answer");
    const int status = *child.status();
    // What libgpod said last before a crash (a fatal GLib message, say) is its likeliest cause.
    const std::string last_said =
        answer.log().empty() ? std::string() : " after libgpod said " + quote_message(answer.log().back());
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        if (number == SIGKILL)
            throw std::runtime_error(where + " was killed (" + reader_process::signal_name(number) + ")" + reading
                + ": by a user or by the system for want of memory");
        const bool crash = number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE
            || number == SIGABRT || number == SIGTRAP || number == SIGSYS;
        throw std::runtime_error(where + (crash ? " crashed" : " was ended") + reading + ": "
            + reader_process::signal_name(number) + last_said);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(
            where + " ended with exit status " + std::to_string(WEXITSTATUS(status)) + reading + last_said);
    if (answer.received() == 0)
        throw std::runtime_error(where + " ended without an answer" + reading);
    std::optional<ipod_answer::reading> read = answer.finish();
    if (!read)
        throw std::runtime_error(where + " gave a damaged answer: " + answer.fault());
    if (read->failure) {
        // What libgpod said first is the likeliest cause.
        throw std::runtime_error(*read->failure
            + (read->plays.log.empty() ? "" : "; libgpod said " + quote_message(read->plays.log.front())));
    }
    read->plays.folder_identity = folder_identity(folder);
    return std::move(read->plays);
}

} // namespace ipod_reader
