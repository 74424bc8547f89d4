/*
 * Converts between UTF-8 and UTF-16 in two steps: a first call without a buffer measures the
 * result, a second fills a string of exactly that size. The two length functions serve text that
 * comes in pieces: they say how much of a buffer can be converted now, and the caller keeps the
 * rest until more arrives. Reading a drop-down list ends in the same conversion.
 */
#include "text/window_text.h"

#include <algorithm>

#include "text/utf8_decode.h"

namespace window_text {

wide_string widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    wide_string wide(static_cast<std::size_t>(units > 0 ? units : 0), WCHAR{});
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    return wide;
}

std::string narrow(const WCHAR* text)
{
    if (!text || !*text)
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the count include the closing zero, so 1 means no text at all. That zero
    // is written into the string too and cut off below.
    if (bytes <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(bytes) - 1);
    return utf8;
}

std::size_t complete_utf8_length(std::string_view utf8) noexcept
{
    // Only a lead byte among the last three can begin a sequence still short of its end.
    const std::size_t size = utf8.size();
    // For "A", E2, 82 the loop skips 82, finds E2 two bytes from the end needing three, and
    // returns 1: only "A" is complete.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(utf8[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        // A byte that begins no sequence is sent as it is, to be shown as the system shows it.
        const std::size_t needed = std::max<std::size_t>(utf8_sequence_length(byte), 1);
        return needed > back ? size - back : size;
    }
    // Reached with no lead byte in the last three: the input is empty or holds continuation bytes
    // alone there, which no later byte can complete.
    return size;
}

std::size_t complete_utf16_length(const WCHAR* wide, std::size_t units) noexcept
{
    if (units > 0 && wide[units - 1] >= 0xD800 && wide[units - 1] <= 0xDBFF)
        return units - 1;
    return units;
}

std::string narrow(const WCHAR* text, std::size_t units)
{
    if (units == 0)
        return {};
    const int length = static_cast<int>(units);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string narrow(const wide_string& text)
{
    return narrow(text.c_str());
}

std::vector<std::string> list_entries(HWND list)
{
    std::vector<std::string> entries;
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // CB_GETLBTEXTLEN leaves out the closing zero that CB_GETLBTEXT writes, hence one unit
        // more.
        wide_string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, WCHAR{});
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        entries.push_back(narrow(text.c_str()));
    }
    return entries;
}

} // namespace window_text
