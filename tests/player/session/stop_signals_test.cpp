// The Windows console handler called directly, as the system calls it: Wine delivers none of the
// console's events but Ctrl-C (which ctrl_c_under_wine sends), so Ctrl-Break is tested here.
#include "session/script_reader.h"
#include "session/stop_signals.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <csignal>
#include <istream>
#include <string>
#include <thread>

namespace {

TEST(stop_signals, a_console_event_wakes_a_read_that_waits_on_a_pipe)
{
    // Once per process: the first event taken is kept for good.
    stop_signals::install();
    ASSERT_EQ(stop_signals::taken(), 0);
    const std::wstring name = L"\\\\.\\pipe\\tunetrail-stop-signals-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const std::filesystem::path path(name);
    const std::unique_ptr<std::streambuf> source = script_reader::open_script(&path);
    ASSERT_NE(source, nullptr);
    std::istream script(source.get());
    const std::string first = "echo one\n";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(server, first.data(), static_cast<DWORD>(first.size()), &written, nullptr));

    std::string line;
    ASSERT_TRUE(std::getline(script, line));
    EXPECT_EQ(line, "echo one");
    // The next read waits on the pipe, whose writer never writes again, until the event comes
    // (or finds it taken already: the outcome is the same).
    bool taken = false;
    std::thread system_thread([&taken] {
        Sleep(100);
        taken = stop_signals::take_console_event(CTRL_BREAK_EVENT);
    });
    EXPECT_FALSE(std::getline(script, line));
    system_thread.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(stop_signals::taken(), SIGBREAK);
    EXPECT_EQ(stop_signals::name(SIGBREAK), "Ctrl-Break");
    // A second event is noted and taken too: the save goes on (a third would end the process).
    EXPECT_TRUE(stop_signals::take_console_event(CTRL_C_EVENT));
    EXPECT_EQ(stop_signals::taken(), SIGBREAK);
    EXPECT_TRUE(stop_signals::line_must_stop());
    // One the player does not take goes to the system's handler too.
    EXPECT_FALSE(stop_signals::take_console_event(CTRL_LOGOFF_EVENT));
    CloseHandle(server);
}

} // namespace
