// The window system under the page, without the page: template 101 with a procedure that
// records what reaches it, and the text conversions. The same cases run on Windows (under Wine)
// and on the portable backend, so the backend is held to what Windows does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preferences_fixture.h"
#include "prefs/module_instance.h"
#include "prefs/pref_dialog_template.h"

namespace {

using prefs_test::narrow;
using prefs_test::wide_string;
using prefs_test::widen;

// For WM_COMMAND, id and code are the two halves of wparam. The other recorded messages store zero
// in both, and lparam is dropped altogether.
struct received {
    UINT message;
    WORD id;
    WORD code;
};

// The dialog procedure is a plain function with no pointer to the running test, so the log and the
// two switches below are globals. They outlive a test, which is why SetUp resets all three.
std::vector<received> g_received;
bool g_destroy_while_opening = false;
INT_PTR g_init_answer = FALSE;

// Four messages are logged: WM_INITDIALOG, WM_COMMAND, WM_DESTROY and WM_NCDESTROY. The rest get
// FALSE, which leaves them to the dialog manager, and stay out of the log so that tests can
// compare whole sequences exactly.
INT_PTR CALLBACK recording_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        // Logged before the possible DestroyWindow, because that call sends WM_DESTROY and
        // WM_NCDESTROY straight back into this procedure. Logging afterwards would put the first
        // message last.
        g_received.push_back({message, 0, 0});
        if (g_destroy_while_opening)
            DestroyWindow(dialog);
        return g_init_answer;
    case WM_COMMAND:
        // The low word carries the control's id and the high word its notification code, such as
        // BN_CLICKED.
        g_received.push_back({message, LOWORD(wparam), HIWORD(wparam)});
        return TRUE;
    case WM_DESTROY:
    case WM_NCDESTROY:
        g_received.push_back({message, 0, 0});
        return FALSE;
    default:
        return FALSE;
    }
}

class windows_ui_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_received.clear();
        g_destroy_while_opening = false;
        g_init_answer = FALSE;
    }

    // Returns null on failure and leaves the last error for the caller to read. The switches must
    // be set before this call, since WM_INITDIALOG is handled inside it.
    HWND open(HWND parent_window)
    {
        return CreateDialogParamW(
            component_module_instance(), MAKEINTRESOURCEW(101), parent_window, &recording_proc, 0);
    }

    // Drops ids and codes, so a test can compare the order of messages with a plain list of
    // constants.
    std::vector<UINT> messages() const
    {
        std::vector<UINT> seen;
        for (const received& r : g_received)
            seen.push_back(r.message);
        return seen;
    }

    prefs_test::parent_window parent;
};

// The answer to WM_INITDIALOG decides the keyboard focus: non-zero asks the dialog manager to
// put it on the first control that takes the tab key, zero leaves it alone.
TEST_F(windows_ui_test, the_answer_to_the_first_message_decides_the_focus)
{
    for (const INT_PTR answer : {TRUE, FALSE}) {
        SCOPED_TRACE(answer);
        // Focus is cleared on each pass. Otherwise the FALSE pass, which expects no focused
        // window, could see focus left over from something earlier.
        SetFocus(nullptr);
        g_init_answer = answer;
        const HWND dialog = open(parent.get());
        ASSERT_NE(dialog, nullptr) << GetLastError();
        const HWND first_tab_stop = GetDlgItem(dialog, pref_dialog::target_list);
        EXPECT_EQ(GetFocus(), answer ? first_tab_stop : nullptr);
        DestroyWindow(dialog);
    }
}

TEST_F(windows_ui_test, controls_come_from_the_template_in_its_order)
{
    const HWND dialog = open(parent.get());
    ASSERT_NE(dialog, nullptr) << GetLastError();
    EXPECT_EQ(messages(), std::vector<UINT>{WM_INITDIALOG}) << "control notifications while opening";
    std::size_t index = 0;
    // GW_CHILD gives the first control and GW_HWNDNEXT the one after it. Dialog controls are
    // created in template order and keep that order as siblings, so index follows the expected
    // table.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++index) {
        // Stops the test before the table is indexed, so a surplus control fails here instead of
        // reading past the end.
        ASSERT_LT(index, std::size(pref_dialog::controls));
        const platform::dialog_control& expected = pref_dialog::controls[index];
        WCHAR name[64] = {};
        GetClassNameW(child, name, 64);
        EXPECT_EQ(narrow(name), narrow(prefs_test::from_utf16(platform::class_name(expected.window_class))));
        // The template's ids are compared as 16 bits. An id of 0xFFFF may come back as the int -1,
        // and the mask turns that into 65535 again.
        EXPECT_EQ(GetDlgCtrlID(child) & 0xFFFF, expected.id);
        EXPECT_EQ(GetParent(child), dialog);
        // A combo box is skipped because its window text follows its selection, not the text in
        // the template.
        if (expected.window_class != platform::control_class::combo_box) {
            WCHAR text[256] = {};
            GetWindowTextW(child, text, 256);
            EXPECT_EQ(narrow(text), narrow(prefs_test::from_utf16(expected.text)));
        }
    }
    // Catches the opposite case to the check inside the loop: with too few controls the walk ends
    // early and index stays below the table's size.
    EXPECT_EQ(index, std::size(pref_dialog::controls));
}

TEST_F(windows_ui_test, a_click_toggles_an_auto_check_box_and_tells_the_dialog_once)
{
    const HWND dialog = open(parent.get());
    g_received.clear();
    CheckDlgButton(dialog, 1009, BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1009), BST_CHECKED);
    EXPECT_TRUE(g_received.empty()) << "setting a box from code notified";

    // BM_CLICK acts like a user's press and release, so unlike CheckDlgButton it both flips the
    // box and notifies. The box starts checked: the first click unchecks it, the second checks it
    // again, and the log grows from one entry to two.
    SendDlgItemMessageW(dialog, 1009, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1009), BST_UNCHECKED);
    // Fatal on mismatch, because the next lines index the first entry.
    ASSERT_EQ(g_received.size(), 1u);
    EXPECT_EQ(g_received[0].message, WM_COMMAND);
    EXPECT_EQ(g_received[0].id, 1009);
    EXPECT_EQ(g_received[0].code, BN_CLICKED);
    SendDlgItemMessageW(dialog, 1009, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 1009), BST_CHECKED);
    EXPECT_EQ(g_received.size(), 2u);
}

TEST_F(windows_ui_test, the_list_keeps_its_order_and_shows_its_selection)
{
    const HWND dialog = open(parent.get());
    g_received.clear();
    const HWND list = GetDlgItem(dialog, 1005);
    // This order differs from both sorted forms: by character code it would be C, a, b, and
    // ignoring case a, b, C. Either kind of sorting therefore shows.
    for (const char* name : {"b", "a", "C"}) {
        const wide_string text = widen(name);
        // The converted text dies at the end of each pass, so the list has to keep its own copy
        // for the check below to find it.
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    EXPECT_EQ(prefs_test::list_entries(list), (std::vector<std::string>{"b", "a", "C"})) << "an unsorted list sorted";
    // Adding entries selects nothing, so there is no current index and the control's text is
    // empty.
    EXPECT_EQ(SendMessageW(list, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(prefs_test::dialog_item_text(dialog, 1005), "");

    // Indexes count from zero, so 1 is the second entry added, "a", and a successful call returns
    // the index it was given.
    EXPECT_EQ(SendMessageW(list, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(prefs_test::dialog_item_text(dialog, 1005), "a");
    // Past the end is refused. (Whether the selection is cleared then differs between
    // Windows' documentation and Wine, and the page never asks.)
    EXPECT_EQ(SendMessageW(list, CB_SETCURSEL, 7, 0), CB_ERR);
    // Selects "C" first so that the following -1 has something to clear. That call's result is not
    // checked, since CB_SETCURSEL returns CB_ERR for -1 even when it clears the selection as
    // asked.
    SendMessageW(list, CB_SETCURSEL, 2, 0);
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(prefs_test::dialog_item_text(dialog, 1005), "");
    EXPECT_TRUE(g_received.empty()) << "a selection from code notified";
}

TEST_F(windows_ui_test, dialog_item_text_is_cut_to_the_buffer)
{
    const HWND dialog = open(parent.get());
    const wide_string text = widen("12345");
    ASSERT_TRUE(SetDlgItemTextW(dialog, 1000, text.c_str()));
    WCHAR buffer[8];
    // The size includes the terminator. Six units just hold "12345" and its zero, five leave room
    // for "1234", and one holds the zero alone. The returned count leaves the terminator out.
    const std::pair<int, std::string> cases[] = {{8, "12345"}, {6, "12345"}, {5, "1234"}, {1, ""}};
    for (const auto& [size, expected] : cases) {
        // Refilled for each case so that text from the previous, longer result cannot pass for a
        // fresh one.
        std::fill(std::begin(buffer), std::end(buffer), WCHAR{'#'});
        const UINT copied = GetDlgItemTextW(dialog, 1000, buffer, size);
        EXPECT_EQ(copied, expected.size()) << size;
        EXPECT_EQ(narrow(buffer), expected) << size;
    }
    EXPECT_EQ(GetDlgItemTextW(dialog, 4242, buffer, 8), 0u) << "no such control";
}

TEST_F(windows_ui_test, a_child_dialog_needs_a_live_parent)
{
    // Cleared so that an error left by earlier calls cannot satisfy the check. The template
    // describes a child window, which cannot be created without a parent.
    SetLastError(0);
    EXPECT_EQ(open(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 1406u) << "ERROR_TLW_WITH_WSCHILD";
    // Here the parent is valid and the template number is not, so the failure comes from the
    // resource lookup.
    EXPECT_EQ(CreateDialogParamW(component_module_instance(), MAKEINTRESOURCEW(999), parent.get(), &recording_proc, 0),
        nullptr);
    EXPECT_EQ(GetLastError(), 1814u) << "ERROR_RESOURCE_NAME_NOT_FOUND";
}

TEST_F(windows_ui_test, destroying_the_parent_destroys_the_dialog)
{
    const HWND dialog = open(parent.get());
    // Drops the WM_INITDIALOG logged while opening, leaving just what the parent's destruction
    // sends.
    g_received.clear();
    DestroyWindow(parent.get());
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    // The handle is dead by now, so the message reaches no procedure and the call returns zero.
    EXPECT_EQ(SendMessageW(dialog, WM_GETTEXTLENGTH, 0, 0), 0);
}

TEST_F(windows_ui_test, a_dialog_destroyed_while_opening_is_no_window)
{
    g_destroy_while_opening = true;
    const HWND dialog = open(parent.get());
    EXPECT_EQ(messages(), (std::vector<UINT>{WM_INITDIALOG, WM_DESTROY, WM_NCDESTROY}));
    // Both a null result and a handle that is no longer a window are accepted. The next check
    // makes sure that no child stays behind under the parent.
    EXPECT_TRUE(dialog == nullptr || !IsWindow(dialog));
    EXPECT_EQ(GetWindow(parent.get(), GW_CHILD), nullptr);
}

// One row of the table below. The size of units doubles as the expected return value, so an empty
// list means a call that returns 0, and error is compared only then.
struct to_utf16_case {
    const char* name;
    std::string input;
    // -1: the input as a zero-terminated text.
    int length;
    DWORD flags;
    // The units written, terminator included when converted; empty when the call fails,
    // with the last error then.
    std::vector<unsigned> units;
    DWORD error;
};

// The euro sign's bytes E2 82 AC carry 2, 02 and 2C, which join to 0x20AC. For U+1F3B5,
// subtracting 0x10000 leaves 0xF3B5: its top bits give 0xD83C and its low ten bits 0xDFB5.
// Replacements are not one per byte: E2 82 gives one, E0 80 80 two and F4 90 80 80 three. Some
// literals are split because a hex escape would swallow a following "a" or "b" as another digit.
const to_utf16_case to_utf16_cases[] = {
    {"ascii with its terminator", "ab", -1, 0, {'a', 'b', 0}, 0},
    {"explicit length has no terminator", "ab", 2, 0, {'a', 'b'}, 0},
    {"empty text is just the terminator", "", -1, 0, {0}, 0},
    {"two-byte letter", "\xC3\xA9", -1, 0, {0xE9, 0}, 0},
    {"three-byte letter", "\xE2\x82\xAC", -1, 0, {0x20AC, 0}, 0},
    {"four bytes make a surrogate pair", "\xF0\x9F\x8E\xB5", -1, 0, {0xD83C, 0xDFB5, 0}, 0},
    {"stray byte becomes U+FFFD",
        "a\xFF"
        "b",
        -1, 0, {'a', 0xFFFD, 'b', 0}, 0},
    {"lone continuation byte", "\x80", -1, 0, {0xFFFD, 0}, 0},
    {"cut sequence becomes one U+FFFD",
        "\xE2\x82"
        "a",
        -1, 0, {0xFFFD, 'a', 0}, 0},
    {"cut at the end of the length", "\xE2\x82\xAC", 2, 0, {0xFFFD}, 0},
    {"overlong form", "\xC0\xAF", -1, 0, {0xFFFD, 0xFFFD, 0}, 0},
    {"overlong three-byte form", "\xE0\x80\x80", -1, 0, {0xFFFD, 0xFFFD, 0}, 0},
    {"encoded surrogate", "\xED\xA0\x80", -1, 0, {0xFFFD, 0xFFFD, 0}, 0},
    {"past U+10FFFF", "\xF4\x90\x80\x80", -1, 0, {0xFFFD, 0xFFFD, 0xFFFD, 0}, 0},
    {"byte that begins nothing", "\xF5\x80", -1, 0, {0xFFFD, 0xFFFD, 0}, 0},
    {"last character before the surrogates", "\xED\x9F\xBF", -1, 0, {0xD7FF, 0}, 0},
    {"last character of Unicode", "\xF4\x8F\xBF\xBF", -1, 0, {0xDBFF, 0xDFFF, 0}, 0},
    {"four-byte sequence cut short",
        "\xF0\x9F\x8E"
        "a",
        -1, 0, {0xFFFD, 'a', 0}, 0},
    {"strict conversion refuses invalid input", "a\xFF", -1, MB_ERR_INVALID_CHARS, {}, 1113},
    {"strict conversion takes valid input", "\xC3\xA9", -1, MB_ERR_INVALID_CHARS, {0xE9, 0}, 0},
    {"zero length is an error", "a", 0, 0, {}, 87},
};

TEST(text_conversion, utf8_to_utf16_as_windows_does)
{
    for (const to_utf16_case& c : to_utf16_cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        // With no buffer and a size of zero, the call writes nothing and returns the number of
        // units needed.
        const int size = MultiByteToWideChar(CP_UTF8, c.flags, c.input.c_str(), c.length, nullptr, 0);
        EXPECT_EQ(size, static_cast<int>(c.units.size()));
        // The last error means something only when the call fails.
        if (size == 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        if (c.units.empty())
            continue;
        // One unit more than needed, filled with a marker, so that a write beyond the given size
        // changes the last unit.
        std::vector<WCHAR> out(c.units.size() + 1, WCHAR{'#'});
        ASSERT_EQ(MultiByteToWideChar(CP_UTF8, c.flags, c.input.c_str(), c.length, out.data(), size), size);
        EXPECT_EQ(std::vector<unsigned>(out.begin(), out.begin() + size), c.units);
        EXPECT_EQ(out[c.units.size()], WCHAR{'#'}) << "wrote past the size it asked for";
        // A one-unit result is left out because size - 1 would be 0, which asks for the needed
        // size instead of offering a buffer that is too small.
        if (size > 1) {
            SetLastError(0);
            EXPECT_EQ(MultiByteToWideChar(CP_UTF8, c.flags, c.input.c_str(), c.length, out.data(), size - 1), 0);
            EXPECT_EQ(GetLastError(), 122u) << "ERROR_INSUFFICIENT_BUFFER";
        }
    }
}

struct to_utf8_case {
    const char* name;
    std::vector<unsigned> input;
    int length;
    DWORD flags;
    std::string output;
    DWORD error;
};

// Expected outputs with a terminator give their length explicitly, since a string built from the
// bare literal would stop at the zero. A lone surrogate becomes the three bytes EF BF BD, so a,
// 0xD83C, b and the zero take 1 + 3 + 1 + 1 = 6 bytes.
const to_utf8_case to_utf8_cases[] = {
    {"ascii with its terminator", {'a', 'b', 0}, -1, 0, std::string("ab\0", 3), 0},
    {"explicit length", {'a', 'b', 'c'}, 2, 0, "ab", 0},
    {"empty text", {0}, -1, 0, std::string("\0", 1), 0},
    {"accented letter", {0xE9, 0}, -1, 0, std::string("\xC3\xA9\0", 3), 0},
    {"surrogate pair", {0xD83C, 0xDFB5, 0}, -1, 0, std::string("\xF0\x9F\x8E\xB5\0", 5), 0},
    {"lone high surrogate", {'a', 0xD83C, 'b', 0}, -1, 0,
        std::string("a\xEF\xBF\xBD"
                    "b\0",
            6),
        0},
    {"lone low surrogate", {0xDFB5, 0}, -1, 0, std::string("\xEF\xBF\xBD\0", 4), 0},
    {"strict conversion refuses a lone surrogate", {0xD83C, 0}, -1, WC_ERR_INVALID_CHARS, "", 1113},
};

TEST(text_conversion, utf16_to_utf8_as_windows_does)
{
    for (const to_utf8_case& c : to_utf8_cases) {
        SCOPED_TRACE(c.name);
        // Rows with length -1 must carry their own zero, because the call reads until it finds
        // one. The explicit-length row holds three units but passes 2, so "c" is left out.
        const std::vector<WCHAR> input(c.input.begin(), c.input.end());
        SetLastError(0);
        // For CP_UTF8 the last two arguments must be null, or the call fails as an invalid
        // parameter.
        const int size = WideCharToMultiByte(CP_UTF8, c.flags, input.data(), c.length, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(size, static_cast<int>(c.output.size()));
        if (size == 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        if (c.output.empty())
            continue;
        std::string out(c.output.size() + 1, '#');
        ASSERT_EQ(
            WideCharToMultiByte(CP_UTF8, c.flags, input.data(), c.length, out.data(), size, nullptr, nullptr), size);
        EXPECT_EQ(out.substr(0, static_cast<std::size_t>(size)), c.output);
        EXPECT_EQ(out.back(), '#');
    }
}

} // namespace
