// The iPod import's side in the player: runs tunetrail-ipod-reader, which reads the database with
// libgpod (native builds only; see cmake/real_inputs.cmake), and takes its answer off a pipe.
#include "media/ipod_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "media/ipod_answer.h"
#include "media/reader_process.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"

namespace ipod_reader {

namespace {

namespace fs = std::filesystem;
using reader_process::clock;

// Time for the reader: a few seconds to start, and one more per megabyte of the files it parses.
std::chrono::milliseconds time_allowed(const fs::path& folder)
{
    std::uintmax_t bytes = 0;
    for (const char* name : {"iTunesDB", "iTunesCDB", "Play Counts"}) {
        std::error_code error;
        const fs::path path = folder / "iPod_Control" / "iTunes" / name;
        // The size of a regular file only: stat does not open, so a FIFO holds nothing up.
        if (fs::is_regular_file(path, error))
            bytes += fs::file_size(path, error);
    }
    return std::chrono::milliseconds(5000 + bytes / 1000);
}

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
    reader_process::child child(reader_text, {reader_text, folder_text}, -1, answer_pipe.write.fd, where);
    answer_pipe.write.reset();
    const reader_process::descriptor& read_end = answer_pipe.read;

    const clock::time_point deadline = clock::now() + time_allowed(folder);
    // A larger pipe takes the answer in fewer turns between the two processes; where the
    // system refuses, the default one serves.
    fcntl(read_end.fd, F_SETPIPE_SZ, 1 << 20);
    if (meanwhile)
        meanwhile();
    std::string answer;
    constexpr std::size_t read_size = 1 << 20;
    for (;;) {
        if (stop.requested && stop.requested())
            throw stopped();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            throw std::runtime_error(where + " gave no answer in time: the database may be damaged");
        pollfd waits[2] = {{read_end.fd, POLLIN, 0}, {stop.wake_descriptor, POLLIN, 0}};
        const int ready =
            poll(waits, stop.wake_descriptor >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waiting for the iPod reader");
        if (ready <= 0 || (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        // Read straight into the answer's end, a pipe's worth at a time.
        const std::size_t had = answer.size();
        answer.resize(had + read_size);
        const ssize_t got = read(read_end.fd, answer.data() + had, read_size);
        answer.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "reading the iPod reader's answer");
        if (got == 0)
            break;
        if (answer.size() > ipod_answer::longest_answer)
            throw std::runtime_error(where + " answered more than any database holds");
    }
    const std::optional<int> status = child.wait_until(deadline);
    // Ctrl-C on a terminal reaches the reader too: its end is then the user's, not a crash.
    if (stop.requested && stop.requested())
        throw stopped();
    if (!status)
        throw std::runtime_error(where + " did not end in time after its answer");
    if (WIFSIGNALED(*status))
        throw std::runtime_error(where + " crashed reading " + folder_text + ": "
            + reader_process::signal_name(WTERMSIG(*status)) + "; the database may be damaged");
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        throw std::runtime_error(where + " failed with status " + std::to_string(WEXITSTATUS(*status)));
    std::string fault;
    std::optional<ipod_answer::reading> reading = ipod_answer::parse(answer, fault);
    if (!reading)
        throw std::runtime_error(where + " gave a damaged answer: " + fault);
    if (reading->failure) {
        // What libgpod said first is the likeliest cause.
        throw std::runtime_error(*reading->failure
            + (reading->plays.log.empty() ? "" : "; libgpod said " + quote_message(reading->plays.log.front())));
    }
    reading->plays.folder_identity = folder_identity(folder);
    return std::move(reading->plays);
}

} // namespace ipod_reader
