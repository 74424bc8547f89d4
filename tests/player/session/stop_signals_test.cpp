// The Windows console handler called directly, as the system calls it: Wine delivers none of the
// console's events but Ctrl-C (which ctrl_c_under_wine sends), so Ctrl-Break is tested here.
#include "module_file.h"
#include "profile_records.h"
#include "scratch_folder.h"
#include "session/console_streams.h"
#include "session/script_reader.h"
#include "session/session.h"
#include "session/stop_signals.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <istream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pipe that gives back each write as a message of its own, to stand in for standard error:
// what one write sent is one read.
class message_pipe {
public:
    message_pipe()
    {
        const std::wstring name = L"\\\\.\\pipe\\tunetrail-messages-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(++s_count);
        m_server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        m_client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~message_pipe()
    {
        CloseHandle(m_client);
        CloseHandle(m_server);
    }
    HANDLE writer() const { return m_client; }

    // The writes so far, one a message.
    std::vector<std::string> messages()
    {
        std::vector<std::string> found;
        DWORD waiting = 0;
        while (PeekNamedPipe(m_server, nullptr, 0, nullptr, nullptr, &waiting) && waiting > 0) {
            std::string message(waiting, '\0');
            DWORD got = 0;
            if (!ReadFile(m_server, message.data(), waiting, &got, nullptr))
                break;
            message.resize(got);
            found.push_back(message);
        }
        return found;
    }

private:
    static inline int s_count = 0;
    HANDLE m_server;
    HANDLE m_client;
};

// std::cerr writes each insertion at once; its line must still go out whole, in one write, so
// that a signal's line written meanwhile stands apart.
TEST(console_streams, each_line_goes_out_whole_in_one_write)
{
    message_pipe pipe;
    ASSERT_NE(pipe.writer(), INVALID_HANDLE_VALUE);
    const std::unique_ptr<std::streambuf> writer = console_streams::line_writer(pipe.writer());
    std::ostream err(writer.get());
    err << std::unitbuf;
    err << "3: export: "
        << "C:\\list.m3u"
        << ": "
        << "write: Disk full. (error " << 112 << ")" << '\n';
    err << "4: one\n5: two" << '\n' << "6: held";
    EXPECT_EQ(pipe.messages(),
        (std::vector<std::string>{
            "3: export: C:\\list.m3u: write: Disk full. (error 112)\r\n", "4: one\r\n", "5: two\r\n"}));
    err << " till its end\n";
    EXPECT_EQ(pipe.messages(), (std::vector<std::string>{"6: held till its end\r\n"}));
}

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
    // Its line goes out whole, in one write. (In start-up any event counts as a first.)
    stop_signals::enter(stop_signals::state::running);
    message_pipe err;
    const HANDLE standard_error = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, err.writer());
    EXPECT_TRUE(stop_signals::take_console_event(CTRL_C_EVENT));
    SetStdHandle(STD_ERROR_HANDLE, standard_error);
    EXPECT_EQ(err.messages(),
        (std::vector<std::string>{"tunetrail-player: Ctrl-C again: the save goes on; a third "
                                  "signal ends without saving\r\n"}));
    EXPECT_EQ(stop_signals::taken(), SIGBREAK);
    EXPECT_TRUE(stop_signals::line_must_stop());
    // One the player does not take goes to the system's handler too.
    EXPECT_FALSE(stop_signals::take_console_event(CTRL_LOGOFF_EVENT));
    CloseHandle(server);
}

// Ctrl-Break and the console's close, which Wine does not send: the handler is called as the
// system calls it, on a thread of its own, while a session waits on a pipe for its next line.
// Each runs in a process of its own, since the first event is kept for the process's life, and
// that process must end with the session's status and leave the profile saved.
class ready_watch final : public std::streambuf {
public:
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~ready_watch() override { CloseHandle(ready); }

protected:
    int_type overflow(int_type c) override
    {
        m_text += traits_type::to_char_type(c);
        if (m_text.find("ready\n") != std::string::npos)
            SetEvent(ready);
        return c;
    }

private:
    std::string m_text;
};

[[noreturn]] void end_session_by(DWORD event, const std::filesystem::path& profile)
{
    stop_signals::install();
    const std::wstring name = L"\\\\.\\pipe\\tunetrail-console-event-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    const std::filesystem::path path(name);
    const std::unique_ptr<std::streambuf> source = script_reader::open_script(&path);
    std::istream script(source.get());
    const std::string lines = "playlist new Kept\ntrack a length=1\nplaylist add Kept a\necho ready\n";
    DWORD written = 0;
    WriteFile(server, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);

    ready_watch watch;
    std::ostream out(&watch);
    session player({profile, module_path()}, out, std::cerr);
    player.stop_on(stop_signals::taken);
    std::thread system_thread([&watch, event] {
        WaitForSingleObject(watch.ready, INFINITE);
        stop_signals::take_console_event(event);
    });
    // The close's handler waits for this thread to end, as the system's would: so the process ends.
    system_thread.detach();
    std::exit(player.run(script));
}

TEST(stop_signals, ctrl_break_and_the_close_end_the_session_saved)
{
    struct row {
        DWORD event;
        const char* folder;
        int status;
        const char* message;
    };
    const row rows[] = {
        {CTRL_BREAK_EVENT, "break", 128 + SIGBREAK, "Ctrl-Break after line 4; the script stops there"},
        {CTRL_CLOSE_EVENT, "close", 128 + stop_signals::console_closed, "the console's close after line 4"},
    };
    // The process that ends runs this test again up to the line that ends it, so a scratch folder
    // made here would be another one there: the profile's place is fixed.
    for (const row& r : rows) {
        const std::filesystem::path profile =
            std::filesystem::temp_directory_path() / (std::string("tunetrail-console-event-") + r.folder);
        std::filesystem::remove_all(profile);
        EXPECT_EXIT(end_session_by(r.event, profile), testing::ExitedWithCode(r.status), r.message);
        EXPECT_EQ(profile_records::of(scratch_folder::read_path(profile / "playlists.tsv")), "Kept\t-a\n") << r.message;
        EXPECT_FALSE(std::filesystem::exists(profile / "player.lock")) << r.message;
        std::filesystem::remove_all(profile);
    }
}

} // namespace
