// The scan's reader processes: started, fed, answered, checked and, where one fails, replaced.
// One thread of the player's runs them all (a poll on every reader's pipes), so that the scan's
// own thread walks and updates the library meanwhile.
#include "media/tag_readers.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "media/reader_process.h"
#include "media/tag_reader_answer.h"
#include "text/utf8_path.h"

namespace tag_readers {

namespace {

using reader_process::clock;
using reader_process::descriptor;

// Files a reader is sent at once, and at most twice that waiting in it: few enough that no
// reader holds much of the work while the others have none at the end.
constexpr std::size_t block = 16;

// How long the thread that serves the readers waits after taking answers before it looks again.
constexpr std::chrono::microseconds nap{200};

// How long a reader may take over one file before it counts as hung: TagLib reads a file's
// headers and tags, not its audio, in milliseconds, but a loaded machine may stall a while.
std::chrono::milliseconds hang_bound(std::uint64_t size)
{
    return std::chrono::milliseconds(5000 + size / (32 * 1024));
}

std::string seconds_text(std::chrono::milliseconds time)
{
    return std::to_string((time.count() + 999) / 1000) + " s";
}

struct job {
    std::size_t index = 0;
    std::string path;
    std::uint64_t size = 0;
};

struct reader {
    reader_process::child process;
    descriptor to;
    descriptor from;
    // Jobs sent and not answered, in the order sent.
    std::deque<std::size_t> outstanding;
    std::string sending;
    std::size_t sent = 0;
    std::string answer;
    std::size_t parsed = 0;
    bool magic_seen = false;
    // Reading one file alone, the first left unanswered by a reader that ended.
    bool alone = false;
    // Since when it works on its first outstanding job.
    clock::time_point since{};
};

// Whether the process is stopped (by SIGSTOP, or Ctrl-Z's SIGTSTP), as /proc says.
bool stopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos || line.rfind(')') + 2 >= line.size())
        return false;
    const char state = line[line.rfind(')') + 2];
    return state == 'T' || state == 't';
}

bool stop_signal(int number)
{
    return number == SIGINT || number == SIGTERM || number == SIGHUP;
}

} // namespace

struct pool::state {
    unsigned most = 1;
    std::function<bool()> stop_asked;
    std::string program;

    std::mutex lock;
    std::condition_variable answered;
    // Under `lock`:
    std::vector<job> jobs;
    std::vector<std::optional<media_scan::read_outcome>> outcomes;
    std::deque<std::size_t> pending;
    bool adding_done = false;
    bool ending = false;
    std::exception_ptr failure;

    descriptor wake_read;
    descriptor wake_write;
    std::thread thread;

    // The I/O thread's own.
    std::list<reader> readers;
    std::deque<std::size_t> suspects;

    void wake()
    {
        const char byte = 0;
        (void)!write(wake_write.fd, &byte, 1);
    }

    bool stopping() const { return stop_asked && stop_asked(); }

    void run()
    {
        // A reader gone while a block is written to it makes the write fail with EPIPE, not
        // end the player.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        try {
            loop();
        } catch (...) {
            const std::lock_guard<std::mutex> held(lock);
            failure = std::current_exception();
        }
        readers.clear();
        answered.notify_all();
    }

    void loop()
    {
        for (;;) {
            if (!dispatch())
                return;
            std::vector<pollfd> waits{{wake_read.fd, POLLIN, 0}};
            auto timeout = std::chrono::milliseconds(1000);
            const clock::time_point now = clock::now();
            for (reader& r : readers) {
                waits.push_back({r.from.fd, POLLIN, 0});
                waits.push_back({r.to.fd, static_cast<short>(r.sent < r.sending.size() ? POLLOUT : 0), 0});
                if (!r.outstanding.empty()) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        r.since + hang_bound(jobs_size(r.outstanding.front())) - now);
                    timeout = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), timeout);
                }
            }
            if (poll(waits.data(), waits.size(), static_cast<int>(timeout.count())) < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "waiting for the tag readers");
            // Woken a second or more late: the player was stopped (Ctrl-Z stops its readers
            // too) or the machine slept. That time was no reader's.
            if (const clock::time_point woke = clock::now(); woke - now > timeout + std::chrono::seconds(1)) {
                for (reader& r : readers)
                    r.since = woke;
            }
            if (waits[0].revents & POLLIN) {
                char bytes[64];
                (void)!::read(wake_read.fd, bytes, sizeof bytes);
            }
            std::size_t w = 1;
            bool answers = false;
            for (auto r = readers.begin(); r != readers.end(); w += 2) {
                const short from = waits[w].revents;
                const short to = waits[w + 1].revents;
                answers = answers || (from & POLLIN) != 0;
                r = serve(r, from, to) ? std::next(r) : readers.erase(r);
            }
            // A reader whose answer wakes this thread pays for the wake; a short nap lets the
            // next answers gather in the pipes, to be taken at one wake. Each reader keeps more
            // work than the nap lasts.
            if (answers)
                std::this_thread::sleep_for(nap);
        }
    }

    std::uint64_t jobs_size(std::size_t number)
    {
        const std::lock_guard<std::mutex> held(lock);
        return jobs[number].size;
    }

    // Sends the waiting jobs to readers, starting readers as they are needed. False once every
    // job is answered and every reader ended, or the pool is ending.
    bool dispatch()
    {
        std::unique_lock<std::mutex> held(lock);
        if (ending)
            return false;
        const bool stop = stopping();
        while (!suspects.empty() && !stop) {
            const std::size_t number = suspects.front();
            suspects.pop_front();
            reader& r = start(held);
            r.alone = true;
            send(r, number);
            // Its input ends after that one file: it ends once it answers.
            flush(r);
        }
        std::size_t shared = 0;
        for (reader& r : readers) {
            if (r.alone || r.to.fd < 0)
                continue;
            ++shared;
            fill(r);
        }
        while (!pending.empty() && shared < most && !stop) {
            fill(start(held));
            ++shared;
        }
        if (adding_done && pending.empty()) {
            for (reader& r : readers) {
                if (!r.alone && r.to.fd >= 0 && r.sent == r.sending.size())
                    r.to.reset();
            }
        }
        return !(adding_done && pending.empty() && suspects.empty() && readers.empty());
    }

    reader& start(std::unique_lock<std::mutex>& held)
    {
        // Started without the lock: the scan's thread queues files meanwhile.
        held.unlock();
        reader_process::pipe_ends input = reader_process::make_pipe();
        reader_process::pipe_ends output = reader_process::make_pipe();
        reader started;
        try {
            started.process =
                reader_process::child(program, {program}, input.read.fd, output.write.fd, "the tag reader " + program);
        } catch (...) {
            held.lock();
            throw;
        }
        held.lock();
        started.to = std::move(input.write);
        started.from = std::move(output.read);
        fcntl(started.to.fd, F_SETFL, O_NONBLOCK);
        started.since = clock::now();
        readers.push_back(std::move(started));
        return readers.back();
    }

    // Under `lock`.
    void send(reader& r, std::size_t number)
    {
        if (r.outstanding.empty())
            r.since = clock::now();
        r.outstanding.push_back(number);
        tag_reader_answer::add_file(r.sending, jobs[number].path, jobs[number].size);
    }

    void fill(reader& r)
    {
        if (r.outstanding.size() > block)
            return;
        for (std::size_t n = 0; n < block && !pending.empty(); ++n) {
            send(r, pending.front());
            pending.pop_front();
        }
        flush(r);
    }

    // Writes what the reader can take now; its input ends when it is alone and sent all.
    void flush(reader& r)
    {
        while (r.to.fd >= 0 && r.sent < r.sending.size()) {
            const ssize_t wrote = write(r.to.fd, r.sending.data() + r.sent, r.sending.size() - r.sent);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0) {
                // EAGAIN: the rest when it has read some; EPIPE: it ended, which its answer's
                // end shows.
                if (errno != EAGAIN) {
                    r.to.reset();
                    clear_pipe_signal();
                }
                break;
            }
            r.sent += static_cast<std::size_t>(wrote);
        }
        if (r.sent == r.sending.size()) {
            r.sending.clear();
            r.sent = 0;
            if (r.alone)
                r.to.reset();
        }
    }

    static void clear_pipe_signal()
    {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &none) > 0) {}
    }

    // Takes what the reader answered or its end; false once it is done with.
    bool serve(std::list<reader>::iterator r, short from, short to)
    {
        if (to & (POLLOUT | POLLERR)) {
            const std::lock_guard<std::mutex> held(lock);
            flush(*r);
        }
        if (from & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[1 << 16];
            const ssize_t got = ::read(r->from.fd, bytes, sizeof bytes);
            if (got < 0 && errno != EINTR && errno != EAGAIN)
                return ended(*r, "");
            if (got == 0)
                return ended(*r, "");
            if (got > 0) {
                r->answer.append(bytes, static_cast<std::size_t>(got));
                std::string fault;
                if (!take_answers(*r, fault))
                    return ended(*r, fault);
            }
        }
        if (!r->outstanding.empty()) {
            const auto bound = hang_bound(jobs_size(r->outstanding.front()));
            if (clock::now() - r->since >= bound && stopped(r->process.pid())) {
                // A stopped reader does not run: its time starts again when it continues.
                r->since = clock::now();
            } else if (clock::now() - r->since >= bound) {
                r->process.end();
                const std::lock_guard<std::mutex> held(lock);
                blame(r->outstanding.front(),
                    "TagLib gave no answer in " + seconds_text(bound) + " reading it; its reader was ended");
                r->outstanding.pop_front();
                requeue(*r);
                return false;
            }
        }
        return true;
    }

    // The whole answers the reader sent so far; false when they are out of form.
    bool take_answers(reader& r, std::string& fault)
    {
        for (;;) {
            std::optional<media_scan::read_outcome> outcome =
                tag_reader_answer::take_outcome(r.answer, r.parsed, r.magic_seen, fault);
            if (!outcome)
                break;
            if (r.outstanding.empty()) {
                fault = "an answer for no file asked";
                break;
            }
            const std::lock_guard<std::mutex> held(lock);
            outcomes[r.outstanding.front()] = std::move(*outcome);
            r.outstanding.pop_front();
            r.since = clock::now();
            answered.notify_all();
        }
        // What was taken goes, so that the buffer holds about one pipe's worth however long the
        // reader answers.
        if (r.parsed == r.answer.size() || r.parsed >= (1U << 16)) {
            r.answer.erase(0, r.parsed);
            r.parsed = 0;
        }
        return fault.empty();
    }

    // The reader's output ended, or was out of form (`fault`): it is waited for, and what it
    // left unanswered is read again or blamed.
    bool ended(reader& r, const std::string& fault)
    {
        if (!fault.empty())
            r.process.end();
        const std::optional<int> status = r.process.wait_until(clock::now() + std::chrono::seconds(5));
        r.process.end();
        const std::lock_guard<std::mutex> held(lock);
        const bool signalled = status && WIFSIGNALED(*status);
        // The user's stop (Ctrl-C reaches the readers too), or a reader ended from outside: no
        // file is to blame.
        if ((fault.empty() && signalled && stop_signal(WTERMSIG(*status))) || stopping() || r.outstanding.empty()) {
            requeue(r);
            return false;
        }
        const std::size_t first = r.outstanding.front();
        r.outstanding.pop_front();
        if (!r.alone)
            suspects.push_back(first);
        else if (!fault.empty())
            blame(first, "the tag reader answered out of its form reading it: " + fault);
        else if (signalled)
            blame(first, "TagLib crashed reading it (signal " + std::to_string(WTERMSIG(*status)) + ")");
        else
            blame(first,
                "the tag reader ended with status " + std::to_string(status ? WEXITSTATUS(*status) : -1)
                    + " reading it");
        requeue(r);
        return false;
    }

    // Under `lock`: the reader's unanswered jobs go first to the readers again, in order.
    void requeue(reader& r)
    {
        pending.insert(pending.begin(), r.outstanding.begin(), r.outstanding.end());
        r.outstanding.clear();
    }

    // Under `lock`.
    void blame(std::size_t number, std::string reason)
    {
        media_scan::read_outcome outcome;
        outcome.reason = std::move(reason);
        outcomes[number] = std::move(outcome);
        answered.notify_all();
    }
};

pool::pool(unsigned readers, std::function<bool()> stop) : m_state(std::make_unique<state>())
{
    m_state->most = std::max(readers, 1U);
    m_state->stop_asked = std::move(stop);
    m_state->program = path_to_utf8(reader_process::helper_path("tunetrail-tag-reader"));
    reader_process::pipe_ends wake = reader_process::make_pipe();
    fcntl(wake.write.fd, F_SETFL, O_NONBLOCK);
    fcntl(wake.read.fd, F_SETFL, O_NONBLOCK);
    m_state->wake_read = std::move(wake.read);
    m_state->wake_write = std::move(wake.write);
    m_state->thread = std::thread([this] { m_state->run(); });
}

pool::~pool()
{
    {
        const std::lock_guard<std::mutex> held(m_state->lock);
        m_state->ending = true;
    }
    m_state->wake();
    m_state->thread.join();
}

void pool::read(std::size_t index, const std::string& path, std::uint64_t size)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> held(m_state->lock);
        m_state->pending.push_back(m_state->jobs.size());
        m_state->jobs.push_back({index, path, size});
        m_state->outcomes.emplace_back();
        // The reader thread looks at the queue whenever it wakes: a wake for the first file and
        // for each block is enough.
        wake = m_state->pending.size() % block == 1 || block == 1;
    }
    if (wake)
        m_state->wake();
}

std::size_t pool::hand_on(std::size_t count, const std::function<void(std::size_t, media_scan::read_outcome&)>& done,
    const std::function<bool(std::size_t)>& poll)
{
    {
        const std::lock_guard<std::mutex> held(m_state->lock);
        m_state->adding_done = true;
    }
    m_state->wake();
    std::size_t next_job = 0;
    for (std::size_t index = 0; index < count; ++index) {
        media_scan::read_outcome outcome;
        std::unique_lock<std::mutex> held(m_state->lock);
        if (next_job < m_state->jobs.size() && m_state->jobs[next_job].index == index) {
            for (;;) {
                if (m_state->outcomes[next_job])
                    break;
                if (m_state->failure)
                    std::rethrow_exception(m_state->failure);
                if (!m_state->answered.wait_for(held, std::chrono::milliseconds(100),
                        [&] { return m_state->outcomes[next_job].has_value() || m_state->failure; })) {
                    held.unlock();
                    if (!poll(index))
                        return index;
                    held.lock();
                }
            }
            outcome = std::move(*m_state->outcomes[next_job]);
            m_state->outcomes[next_job].reset();
            ++next_job;
        }
        held.unlock();
        done(index, outcome);
        if (!poll(index + 1))
            return index + 1;
    }
    return count;
}

} // namespace tag_readers
