#pragma once

// The built tunetrail-player started as a child process, for the tests that run the program
// itself (POSIX only).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace player_child {

// Starts `args` (the program first) with the environment `environment` (the test's own when
// empty). In the child, `attach` sets up its standard streams and the like before the program
// runs; the child exits with 120 when it returns false, and with 121 when the program cannot
// be run.
inline pid_t start(
    std::vector<std::string> args, const std::function<bool()>& attach, std::vector<std::string> environment = {})
{
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& text : strings)
            list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);
    const pid_t child = fork();
    if (child == 0) {
        if (!attach())
            _exit(120);
        execve(argv[0], argv.data(), environment.empty() ? environ : envp.data());
        _exit(121);
    }
    return child;
}

// The child's wait status, once it has ended.
inline int wait_status(pid_t child)
{
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

} // namespace player_child
