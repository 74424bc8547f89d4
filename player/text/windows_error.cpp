/*
 * Turns an error code into printable words: the system's message followed by the number, or the
 * number alone where there are no system texts. The last error belongs to the calling thread and
 * later calls may replace it, so last() has to run straight after the call that failed.
 */
#include "text/windows_error.h"

#include "text/window_text.h"

namespace windows_error {

#ifdef _WIN32
namespace {

// The system's text for `code` in `language` (0: the system's choice), without its line end;
// empty when it has none.
std::string system_text(unsigned long code, DWORD language)
{
    WCHAR* buffer = nullptr;
    const DWORD units =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string found = units > 0 ? window_text::narrow(buffer, units) : std::string();
    // The system allocated the buffer, so it is freed here once its text is copied. LocalFree
    // accepts the null left by a failed call.
    LocalFree(buffer);
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r' || found.back() == ' '))
        found.pop_back();
    return found;
}

} // namespace

std::string text(unsigned long code)
{
    std::string words = system_text(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (words.empty())
        words = system_text(code, 0);
    const std::string number = "(error " + std::to_string(code) + ")";
    return words.empty() ? "no text for this error " + number : words + " " + number;
}

#else
std::string text(unsigned long code)
{
    return "error " + std::to_string(code);
}
#endif

std::string last()
{
    return text(GetLastError());
}

} // namespace windows_error
