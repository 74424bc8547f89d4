// Runs a program on a console of its own, as a user at a Windows console would: it types a
// script's lines into the console's input, can press Ctrl-C once a text shows, and afterwards
// writes what the console's screen shows, as UTF-8.
//
//   console_driver [--end] [--ctrl-c-after TEXT]... INPUT SCREEN PROGRAM [ARGS...]
//
// INPUT is UTF-8 text typed a key at a time, each line ended by Enter; --end types Ctrl-Z and
// Enter after it, a console's end of input. Each --ctrl-c-after waits until the screen shows
// TEXT, then sends Ctrl-C to the console (Wine 8 delivers no Ctrl-Break sent this way). The
// exit status is the program's.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string& utf8)
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    return wide;
}

std::string narrow(const std::wstring& wide)
{
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(
            CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

// Arguments quoted for CreateProcessW as CommandLineToArgvW splits them.
std::wstring quoted(const std::wstring& argument)
{
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

void type_key(HANDLE input, wchar_t character, WORD virtual_key)
{
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = virtual_key;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = character;
    }
    DWORD written = 0;
    WriteConsoleInputW(input, keys, 2, &written);
}

void type_text(HANDLE input, const std::wstring& text)
{
    for (wchar_t c : text) {
        if (c == L'\n')
            type_key(input, L'\r', VK_RETURN);
        else
            type_key(input, c, 0);
    }
}

// The screen's rows, trailing blanks cut, without the empty rows at the end.
std::string screen_text(HANDLE output)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(output, &info);
    std::vector<std::wstring> rows;
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(output, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
        row.resize(read);
        row.erase(row.find_last_not_of(L' ') + 1);
        rows.push_back(row);
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string text;
    for (const std::wstring& row : rows)
        text += narrow(row) + "\n";
    return text;
}

BOOL WINAPI ignore_event(DWORD)
{
    // The events this program sends reach it too, on the same console.
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    int next = 1;
    bool end_input = false;
    std::vector<std::string> ctrl_c_after;
    if (next < argc && std::wstring(argv[next]) == L"--end") {
        end_input = true;
        ++next;
    }
    while (next + 1 < argc && std::wstring(argv[next]) == L"--ctrl-c-after") {
        ctrl_c_after.push_back(narrow(argv[next + 1]));
        next += 2;
    }
    if (argc - next < 3) {
        std::fprintf(stderr, "usage: console_driver [--end] [--ctrl-c-after TEXT]... INPUT SCREEN PROGRAM [ARGS...]\n");
        return 2;
    }
    std::ifstream input_file(std::filesystem::path(argv[next]), std::ios::binary);
    const std::string input_text((std::istreambuf_iterator<char>(input_file)), std::istreambuf_iterator<char>());
    const std::wstring screen_path = argv[next + 1];
    std::wstring command_line;
    for (int i = next + 2; i < argc; ++i)
        command_line += (command_line.empty() ? L"" : L" ") + quoted(argv[i]);

    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "console_driver: AllocConsole failed: %lu\n", GetLastError());
        return 2;
    }
    SetConsoleCtrlHandler(ignore_event, TRUE);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        &inherited, OPEN_EXISTING, 0, nullptr);
    const HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        &inherited, OPEN_EXISTING, 0, nullptr);
    // Wide and long enough that no line wraps and nothing scrolls away.
    SetConsoleScreenBufferSize(output, COORD{200, 400});

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(
            nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "console_driver: CreateProcessW failed: %lu\n", GetLastError());
        return 2;
    }
    type_text(input, widen(input_text));
    if (end_input)
        type_text(input, L"\x1a\n");
    for (const std::string& text : ctrl_c_after) {
        // A guard against a program that never shows the text; no timing is measured.
        bool shown = false;
        for (int i = 0; i < 600 && !shown; ++i) {
            shown = screen_text(output).find(text) != std::string::npos;
            if (!shown && WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0)
                break;
        }
        if (!shown) {
            std::fprintf(stderr, "console_driver: the screen never showed %s\n", text.c_str());
            break;
        }
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    DWORD status = 2;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "console_driver: the program did not end\n");
        TerminateProcess(process.hProcess, 2);
    }
    GetExitCodeProcess(process.hProcess, &status);
    std::ofstream(std::filesystem::path(screen_path), std::ios::binary) << screen_text(output);
    return static_cast<int>(status);
}
