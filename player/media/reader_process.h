#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The reader helpers' processes, as the player starts and ends them (native builds only): a
// helper installed beside the player, its answer on a pipe, its end waited for.
namespace reader_process {

using clock = std::chrono::steady_clock;

// The helper program `name` beside the running program.
std::filesystem::path helper_path(const char* name);

// "Segmentation fault (signal 11)".
std::string signal_name(int number);

// A file descriptor, closed with its owner.
struct descriptor {
    int fd = -1;
    descriptor() = default;
    explicit descriptor(int owned) : fd(owned) {}
    descriptor(descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    descriptor& operator=(descriptor&& other) noexcept;
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() { reset(); }
    void reset() noexcept;
};

// Both ends of a new pipe, neither inherited by any child but through `child::start`.
struct pipe_ends {
    descriptor read;
    descriptor write;
};
pipe_ends make_pipe();

// Starts `program` with `arguments` (argv[0] first) reading `input` (-1: /dev/null) and writing
// its standard output to `output`; its standard error goes to /dev/null, so that what it would
// print (a crash report) stays off the user's terminal. Throws std::runtime_error naming `what`
// when it cannot be started. The caller waits for it.
pid_t spawn(
    const std::string& program, std::vector<std::string> arguments, int input, int output, const std::string& what);

// A child process, ended and waited for unless it was waited for already.
class child {
public:
    child() = default;
    // Started as spawn() starts it.
    child(
        const std::string& program, std::vector<std::string> arguments, int input, int output, const std::string& what)
        : m_pid(spawn(program, std::move(arguments), input, output, what))
    {
    }
    child(child&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
    child& operator=(child&& other) noexcept;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child() { end(); }

    pid_t pid() const noexcept { return m_pid; }
    // Its wait status once it ended; nothing when it is still running at `deadline`, or was
    // waited for already.
    std::optional<int> wait_until(clock::time_point deadline);
    // Killed, if it still runs, and waited for.
    void end() noexcept;

private:
    pid_t m_pid = -1;
};

} // namespace reader_process
