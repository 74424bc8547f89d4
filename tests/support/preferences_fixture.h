#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "component_fixture.h"
#include "host/preferences_page.h"
#include "host/preferences_page_v3.h"
#include "host/service_factory_base.h"
#include "portable_os/windows_ui.h"
#include "window/preferences_window.h"
#include "text/window_text.h"

namespace prefs_test {

using window_text::list_entries;
using window_text::narrow;
using window_text::wide_string;
using window_text::widen;

// A text of the template data (always char16_t) in the window system's own units.
inline wide_string from_utf16(const char16_t* text)
{
    wide_string wide;
    for (; text && *text; ++text)
        wide.push_back(static_cast<WCHAR>(*text));
    return wide;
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
        m_window = CreateWindowExW(
            0, window_class.c_str(), nullptr, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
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
                host.registry().add_factory(
                    record->get_class_guid(), [record](service_ptr& out) { record->instance_create(out); });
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
