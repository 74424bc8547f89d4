#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "component_fixture.h"
#include "host/preferences_page.h"
#include "host/preferences_page_v3.h"
#include "host/service_factory_base.h"
#include "portable_os/windows_ui.h"
#include "preferences_window.h"

namespace prefs_test {

using wide_string = std::basic_string<WCHAR>;

inline wide_string widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    wide_string wide(static_cast<std::size_t>(units), WCHAR{});
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
    return wide;
}

// A text of the template data (always char16_t) in the window system's own units.
inline wide_string from_utf16(const char16_t* text)
{
    wide_string wide;
    for (; text && *text; ++text)
        wide.push_back(static_cast<WCHAR>(*text));
    return wide;
}

inline std::string narrow(const WCHAR* text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

inline std::string narrow(const wide_string& text)
{
    return narrow(text.c_str());
}

inline std::vector<std::string> list_entries(HWND list)
{
    std::vector<std::string> entries;
    const LRESULT count = SendMessageW(list, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wide_string text(static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, WCHAR{});
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        entries.push_back(narrow(text.c_str()));
    }
    return entries;
}

inline std::string dialog_item_text(HWND dialog, int id)
{
    WCHAR buffer[1024] = {};
    GetDlgItemTextW(dialog, id, buffer, 1024);
    return narrow(buffer);
}


// The page service of the linked-in component, as the host reaches it: through its factory.
inline service_ptr_t<preferences_page_v3> page_service(player_host& host)
{
    std::vector<service_ptr> pages = host.registry().all(preferences_page::class_guid);
    if (pages.size() != 1)
        return {};
    service_base* newer = nullptr;
    if (!pages[0]->service_query(newer, preferences_page_v3::class_guid))
        return {};
    service_ptr_t<preferences_page_v3> typed;
    typed.attach(static_cast<preferences_page_v3*>(newer));
    return typed;
}

// A plain top-level window to be a page's parent, destroyed with everything in it.
class parent_window {
public:
    parent_window()
    {
        const wide_string window_class = widen("Static");
        m_window = CreateWindowExW(0, window_class.c_str(), nullptr, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    }
    parent_window(const parent_window&) = delete;
    parent_window& operator=(const parent_window&) = delete;
    ~parent_window()
    {
        if (IsWindow(m_window))
            DestroyWindow(m_window);
    }
    HWND get() const noexcept { return m_window; }

private:
    HWND m_window = nullptr;
};

} // namespace prefs_test

// The component linked in, with its page registered in the host as a loaded module's would
// be, and the player's preferences window. TearDown checks that the page let go of the
// window's callback and of every host reference.
class preferences_fixture : public component_fixture {
protected:
    void SetUp() override
    {
        component_fixture::SetUp();
        for (service_factory_base* record = service_factory_base::front(); record; record = record->get_next()) {
            if (guid_equal(record->get_class_guid(), preferences_page::class_guid))
                host.registry().add_factory(record->get_class_guid(), [record](service_ptr& out) { record->instance_create(out); });
        }
    }

    void TearDown() override
    {
        window.close();
        EXPECT_EQ(window.callback_references(), 0) << "the page kept the window's callback";
        component_fixture::TearDown();
    }

    HWND page() const { return window.page_handle(); }
    HWND list() const { return GetDlgItem(page(), 1005); }
    bool checked(int id) const { return IsDlgButtonChecked(page(), id) == BST_CHECKED; }

    preferences_window window{host};
};
