// Windows only: dialog template 101 as tunetrail.dll carries it, and the dialog Windows builds
// from it, held against the template data the portable backend uses, so that the two cannot
// drift apart. This program links the component's objects too, resource and all, so the
// template is read from the built DLL, not from the program's own copy.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/component_module.h"
#include "module_file.h"
#include "services/player_host.h"
#include "preferences_fixture.h"
#include "window/preferences_window.h"
#include "prefs/pref_dialog_template.h"

namespace {

using prefs_test::from_utf16;
using prefs_test::narrow;

// A reader of the bytes of a standard dialog template resource.
class template_reader {
public:
    template_reader(const BYTE* data, std::size_t size) : m_begin(data), m_at(data), m_end(data + size) {}

    WORD word()
    {
        check(2);
        WORD value;
        std::memcpy(&value, m_at, 2);
        m_at += 2;
        return value;
    }
    DWORD dword()
    {
        const DWORD low = word();
        return low | (static_cast<DWORD>(word()) << 16);
    }
    short coordinate() { return static_cast<short>(word()); }

    // A name-or-ordinal field: "" for none, "#N" for an ordinal, else the text.
    std::string name()
    {
        const WORD first = word();
        if (first == 0)
            return "";
        if (first == 0xFFFF)
            return ordinal(word());
        std::wstring text(1, static_cast<wchar_t>(first));
        for (WORD unit = word(); unit != 0; unit = word())
            text.push_back(static_cast<wchar_t>(unit));
        return narrow(text.c_str());
    }

    static std::string ordinal(unsigned value)
    {
        // Appended rather than concatenated: GCC 12 warns falsely (-Wrestrict) on "#" + text.
        std::string text(1, '#');
        text.append(std::to_string(value));
        return text;
    }

    // Items start on a DWORD boundary of the template.
    void align()
    {
        while ((m_at - m_begin) % 4 != 0)
            ++m_at;
    }
    bool at_end() const { return m_at == m_end; }
    std::size_t left() const { return static_cast<std::size_t>(m_end - m_at); }

private:
    void check(std::size_t bytes)
    {
        if (left() < bytes)
            throw std::out_of_range("the template ends early");
    }

    const BYTE* m_begin;
    const BYTE* m_at;
    const BYTE* m_end;
};

// The built tunetrail.dll, beside this program, loaded for as long as the test runs.
class built_dll {
public:
    built_dll() : m_module(LoadLibraryW(L"tunetrail.dll")) {}
    ~built_dll()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    built_dll(const built_dll&) = delete;
    built_dll& operator=(const built_dll&) = delete;
    HMODULE get() const noexcept { return m_module; }

private:
    HMODULE m_module;
};

BOOL CALLBACK add_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages)
{
    reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
    return TRUE;
}

TEST(pref_dialog_template, the_dlls_resource_is_the_template_data)
{
    const built_dll dll;
    const HMODULE module = dll.get();
    ASSERT_NE(module, nullptr) << "tunetrail.dll does not load: " << GetLastError();
    ASSERT_NE(module, GetModuleHandleW(nullptr));
    // Filed under the neutral language and no other: the lookup by language falls back to any
    // language, so it cannot tell.
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(101), &add_language,
        reinterpret_cast<LONG_PTR>(&languages));
    ASSERT_EQ(languages, std::vector<WORD>{MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)})
        << "dialog 101 is not filed under exactly the neutral language";
    const HRSRC found = FindResourceExW(
        module, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(101), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ASSERT_NE(found, nullptr) << "no language-neutral dialog 101: " << GetLastError();
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    template_reader in(data, SizeofResource(module, found));
    const platform::dialog_template& expected = pref_dialog::dialog;

    EXPECT_EQ(in.dword(), expected.style);
    EXPECT_EQ(in.dword(), expected.ex_style);
    const WORD controls = in.word();
    EXPECT_EQ(controls, std::size(pref_dialog::controls));
    EXPECT_EQ(in.coordinate(), expected.x);
    EXPECT_EQ(in.coordinate(), expected.y);
    EXPECT_EQ(in.coordinate(), expected.cx);
    EXPECT_EQ(in.coordinate(), expected.cy);
    EXPECT_EQ(in.name(), "") << "menu";
    EXPECT_EQ(in.name(), "") << "window class";
    EXPECT_EQ(in.name(), "") << "caption";
    ASSERT_TRUE(expected.style & DS_SETFONT);
    EXPECT_EQ(in.word(), expected.font_points);
    EXPECT_EQ(in.name(), narrow(from_utf16(expected.font_face)));

    for (WORD i = 0; i < controls && i < std::size(pref_dialog::controls); ++i) {
        const platform::dialog_control& c = pref_dialog::controls[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + ", id " + std::to_string(c.id));
        in.align();
        EXPECT_EQ(in.dword(), c.style);
        EXPECT_EQ(in.dword(), c.ex_style);
        EXPECT_EQ(in.coordinate(), c.x);
        EXPECT_EQ(in.coordinate(), c.y);
        EXPECT_EQ(in.coordinate(), c.cx);
        EXPECT_EQ(in.coordinate(), c.cy);
        EXPECT_EQ(in.word(), c.id);
        EXPECT_EQ(in.name(), template_reader::ordinal(static_cast<unsigned>(c.window_class))) << "class by atom";
        EXPECT_EQ(in.name(), narrow(from_utf16(c.text)));
        EXPECT_EQ(in.word(), 0u) << "creation data";
    }
    EXPECT_TRUE(in.at_end()) << in.left() << " bytes after the last control";
}

INT_PTR CALLBACK quiet_proc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// Where the dialog manager puts a rectangle given in dialog units: it converts the position
// and the size each on its own, so the far edges round as the size does.
RECT in_dialog_units(HWND dialog, int x, int y, int cx, int cy)
{
    RECT units{x, y, cx, cy};
    MapDialogRect(dialog, &units);
    return RECT{units.left, units.top, units.left + units.right, units.top + units.bottom};
}

RECT client_rect_of(HWND window, HWND dialog)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void expect_rect(const RECT& actual, const RECT& expected)
{
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

TEST(pref_dialog_template, windows_builds_the_dialog_the_data_describes)
{
    const built_dll dll;
    ASSERT_NE(dll.get(), nullptr) << GetLastError();
    prefs_test::parent_window parent;
    const HWND dialog = CreateDialogParamW(dll.get(), MAKEINTRESOURCEW(101), parent.get(), &quiet_proc, 0);
    ASSERT_NE(dialog, nullptr) << GetLastError();
    const platform::dialog_template& expected = pref_dialog::dialog;

    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)), expected.style);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)), expected.ex_style);
    RECT client{};
    GetClientRect(dialog, &client);
    const RECT size = in_dialog_units(dialog, 0, 0, expected.cx, expected.cy);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    std::size_t index = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++index) {
        ASSERT_LT(index, std::size(pref_dialog::controls));
        const platform::dialog_control& c = pref_dialog::controls[index];
        SCOPED_TRACE("control " + std::to_string(index + 1) + ", id " + std::to_string(c.id));
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        EXPECT_EQ(narrow(name), narrow(from_utf16(platform::class_name(c.window_class))));
        EXPECT_EQ(GetDlgCtrlID(child) & 0xFFFF, c.id);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)), c.style);
        // The dialog manager adds WS_EX_NOPARENTNOTIFY to every control it creates.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE)), c.ex_style | WS_EX_NOPARENTNOTIFY);
        const RECT placed = in_dialog_units(dialog, c.x, c.y, c.cx, c.cy);
        if (c.window_class == platform::control_class::combo_box) {
            // A drop-down list is as tall as its selection field, and the height of its list
            // dropped down is rounded to whole entries, so only the other edges are compared;
            // the resource check above holds the template's height.
            const RECT own = client_rect_of(child, dialog);
            EXPECT_EQ(own.left, placed.left);
            EXPECT_EQ(own.top, placed.top);
            EXPECT_EQ(own.right, placed.right);
        } else {
            expect_rect(client_rect_of(child, dialog), placed);
            wchar_t text[256] = {};
            GetWindowTextW(child, text, 256);
            EXPECT_EQ(narrow(text), narrow(from_utf16(c.text)));
        }
    }
    EXPECT_EQ(index, std::size(pref_dialog::controls));
    DestroyWindow(dialog);
}

// The page that the loaded module shows is made from the DLL's own template: its window's
// instance is the DLL's handle, not this program's, which holds a copy of the template too.
TEST(pref_dialog_template, the_loaded_modules_page_is_made_from_the_dlls_template)
{
    player_host host;
    {
        const std::unique_ptr<component_module> module = component_module::load(host, module_path(), {});
        const HMODULE dll = GetModuleHandleW(L"tunetrail.dll");
        ASSERT_NE(dll, nullptr);
        preferences_window window(host);
        reporting_errors_while_loaded([&] {
            window.open();
            const HWND page = window.page_handle();
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(reinterpret_cast<HMODULE>(GetWindowLongPtrW(page, GWLP_HINSTANCE)), dll);
            window.close();
        });
    }
    EXPECT_EQ(host.component_references(), 0);
}

} // namespace
