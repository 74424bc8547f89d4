/*
 * Starts helper programs with their standard input and output on given descriptors, then waits for
 * them or kills them. A positive m_pid marks a process still to be waited for. Both wait_until and
 * end set it to -1 once that is done, so that no later call signals or waits for a pid the system
 * may have given to another process.
 */
#include "media/reader_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace reader_process {

std::filesystem::path helper_path(const char* name)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot find the program's own file: " + error.message());
    return self.parent_path() / name;
}

std::string signal_name(int number)
{
    const char* name = strsignal(number);
    return name ? std::string(name) + " (signal " + std::to_string(number) + ")" : "signal " + std::to_string(number);
}

descriptor& descriptor::operator=(descriptor&& other) noexcept
{
    if (this != &other) {
        reset();
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

void descriptor::reset() noexcept
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

pipe_ends make_pipe()
{
    int ends[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back the reader's end of file; the dup2 in spawn clears the flag on the copies.
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "a pipe for a reader");
    return {descriptor(ends[0]), descriptor(ends[1])};
}

pid_t spawn(
    const std::string& program, std::vector<std::string> arguments, int input, int output, const std::string& what)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers lead into `arguments`, which must stay unchanged until posix_spawn returns.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0)
        throw std::runtime_error(what + " cannot be started: " + std::strerror(spawned));
    return pid;
}

child& child::operator=(child&& other) noexcept
{
    if (this != &other) {
        // The process held so far is killed and reaped first, or its pid would be lost and a
        // zombie left.
        end();
        m_pid = other.m_pid;
        other.m_pid = -1;
    }
    return *this;
}

std::optional<int> child::wait_until(clock::time_point deadline)
{
    // Waited for already: waitpid(-1) would take another child's end.
    if (m_pid <= 0)
        return std::nullopt;
    // A child that closed its answer is about to end: short naps first, longer ones after.
    useconds_t nap = 50;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return status;
        }
        // With no such child left to wait for, the status is lost and 0 stands in, which reads as
        // a normal exit.
        if (done < 0 && errno != EINTR) {
            m_pid = -1;
            return 0;
        }
        // Checked after waitpid, so even a deadline already past gets one look.
        if (clock::now() >= deadline)
            return std::nullopt;
        usleep(nap);
        // Naps run 50, 100, 200 µs and so on, up to 2 ms.
        nap = std::min<useconds_t>(nap * 2, 2000);
    }
}

void child::end() noexcept
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
    m_pid = -1;
}

} // namespace reader_process
