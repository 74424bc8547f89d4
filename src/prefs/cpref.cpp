#include "prefs/cpref.h"

#include <array>
#include <cstdio>
#include <new>
#include <vector>

#include "capture/push_played_track.h"
#include "device/pending_plays.h"
#include "host/playlist_manager.h"
#include "host/service_lookup.h"
#include "prefs/pref_dialog_template.h"
#include "settings/settings.h"

namespace {

// A playlist name shown in the list, the list's text read back and the count text each pass
// through a buffer of this many UTF-16 units, terminating zero included.
constexpr int text_units = 1024;

// The one place that ties each switch to its check box, in the order they are read and set.
struct check_binding {
    int control;
    cfg_bool* setting;
};
constexpr std::array<check_binding, 4> check_bindings = {{
    {pref_dialog::manage_check, &manage_enabled},
    {pref_dialog::add_check, &add_played},
    {pref_dialog::remove_check, &remove_played},
    {pref_dialog::scrobble_check, &ipod_scrobble},
}};

bool is_check_box(int control)
{
    for (const check_binding& binding : check_bindings) {
        if (binding.control == control)
            return true;
    }
    return false;
}

bool is_checked(HWND dialog, int control)
{
    return IsDlgButtonChecked(dialog, control) == BST_CHECKED;
}

// Converts a zero-terminated UTF-8 text into `out`; false when it does not convert or needs
// the whole buffer or more with its terminator.
bool to_utf16(const char* text, WCHAR (&out)[text_units])
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (units <= 0 || units >= text_units)
        return false;
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, out, text_units) > 0;
}

// The playlist whose entry shows the target: the first named exactly like it, or else the
// one the playlist update writes into (the first that matches ignoring case), so that the
// page shows the playlist in use. pfc_infinite when there is none.
std::uint32_t shown_playlist(playlist_manager& playlists, std::uint32_t count)
{
    pfc::string8 name;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (playlists.playlist_get_name(i, name) && name.view() == target_playlist.view())
            return i;
    }
    return find_target_playlist(playlists, target_playlist.view());
}

} // namespace

bool CPref::process_message(UINT message, WPARAM wparam, LPARAM, INT_PTR& result)
{
    switch (message) {
    case WM_INITDIALOG:
        open();
        // Zero: the dialog manager sets no keyboard focus.
        result = 0;
        return true;
    case WM_COMMAND: {
        const int control = LOWORD(wparam);
        const WORD code = HIWORD(wparam);
        if ((code == BN_CLICKED && is_check_box(control))
            || (code == CBN_SELCHANGE && control == pref_dialog::target_list)) {
            notify();
            result = 0;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void CPref::open()
{
    const HWND dialog = handle();
    auto playlists = standard_api_create_t<playlist_manager>();
    const std::uint32_t count = playlists->get_playlist_count();

    // Names that get no entry leave no gap in the list, so each playlist remembers its own.
    std::vector<LRESULT> entries(count, CB_ERR);
    pfc::string8 name;
    WCHAR buffer[text_units];
    for (std::uint32_t i = 0; i < count; ++i) {
        if (playlists->playlist_get_name(i, name) && to_utf16(name.get_ptr(), buffer))
            entries[i] = SendDlgItemMessageW(
                dialog, pref_dialog::target_list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(buffer));
    }

    const std::uint32_t shown = shown_playlist(*playlists, count);
    if (shown < count && entries[shown] >= 0)
        SendDlgItemMessageW(dialog, pref_dialog::target_list, CB_SETCURSEL, static_cast<WPARAM>(entries[shown]), 0);

    for (const check_binding& binding : check_bindings)
        CheckDlgButton(dialog, binding.control, binding.setting->get() ? BST_CHECKED : BST_UNCHECKED);

    char count_text[text_units];
    std::snprintf(count_text, sizeof count_text, "%d tracks scrobbled.", static_cast<int>(the_pending_plays().count()));
    if (to_utf16(count_text, buffer))
        SetDlgItemTextW(dialog, pref_dialog::count_text, buffer);
}

std::optional<std::string> CPref::list_text() const
{
    WCHAR buffer[text_units] = {};
    GetDlgItemTextW(handle(), pref_dialog::target_list, buffer, text_units);
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    try {
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        if (WideCharToMultiByte(CP_UTF8, 0, buffer, -1, text.data(), size + 1, nullptr, nullptr) <= 0)
            return std::nullopt;
        // The size counted the terminating zero.
        text.resize(static_cast<std::size_t>(size) - 1);
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::uint32_t CPref::get_state()
{
    // Without its window the page holds no edit: there is nothing to compare.
    if (!handle())
        return preferences_state::resettable;
    const std::string text = list_text().value_or(std::string());
    bool changed = text != target_playlist.view();
    for (const check_binding& binding : check_bindings) {
        if (changed)
            break;
        changed = is_checked(handle(), binding.control) != binding.setting->get();
    }
    return preferences_state::resettable | (changed ? preferences_state::changed : 0u);
}

window_handle CPref::get_wnd()
{
    return handle();
}

void CPref::apply()
{
    // A window that is gone reads as an empty list and cleared boxes: applying that would wipe
    // the settings, so only the notification is left.
    if (handle()) {
        if (std::optional<std::string> text = list_text())
            target_playlist = *text;
        for (const check_binding& binding : check_bindings)
            *binding.setting = is_checked(handle(), binding.control);
    }
    notify();
}

void CPref::reset()
{
    notify();
}
