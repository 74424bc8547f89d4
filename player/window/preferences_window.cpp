/*
 * Hosts one preferences page inside a frame window and works its controls by window messages, as a
 * user would. open finds the page by name, makes the frame, lets the page build its instance
 * inside it and then fits the frame around it; close undoes this in reverse, the instance before
 * the frame. Changes in the page come back through m_callback to on_notified, which counts them
 * and reads the new state. On Windows the frame also has Apply and Reset buttons and can be run
 * until it is closed; elsewhere it is only a parent for the page.
 */
#include "window/preferences_window.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "host/preferences_page.h"
#include "host/preferences_page_v3.h"
#include "window/page_controls.h"
#include "portable_os/windows_ui.h"
#include "services/component_module.h"
#include "services/player_host.h"
#include "text/window_text.h"
#include "text/quoted_text.h"
#include "text/windows_error.h"

namespace {

// The caption of the window around the page.
constexpr std::string_view frame_title = "Preferences";
// Texts read back from a window pass through a buffer of this many UTF-16 units.
constexpr int text_units = 1024;

using window_text::list_entries;
using window_text::narrow;
using window_text::wide_string;
using window_text::widen;

// A text of more than 1023 units is cut, as the buffer also holds the closing zero.
std::string text_of(HWND window)
{
    WCHAR buffer[text_units] = {};
    GetWindowTextW(window, buffer, text_units);
    return narrow(buffer);
}

// In lower case because the system compares class names without regard to case, so "Static" and
// "STATIC" must read alike.
std::string class_of(HWND window)
{
    WCHAR buffer[64] = {};
    GetClassNameW(window, buffer, 64);
    std::string name = narrow(buffer);
    std::transform(name.begin(), name.end(), name.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return name;
}

// A missing control is an error at once, so callers can send messages to the result without
// testing it.
HWND control(HWND page, int id)
{
    const HWND found = GetDlgItem(page, id);
    if (!found)
        throw std::logic_error("the page has no control " + std::to_string(id));
    return found;
}

#ifdef _WIN32
constexpr int apply_button = 2001;
constexpr int reset_button = 2002;
constexpr wchar_t frame_class[] = L"tunetrail_preferences_window";
// The offset in the frame's window memory of the control that had the focus last.
constexpr int focus_slot = 0;
constexpr DWORD frame_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

LRESULT CALLBACK frame_proc(HWND frame, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null for the messages that arrive while CreateWindowExW still runs, since create_frame
    // stores the pointer only afterwards. Each use of the owner below tests for that.
    auto* owner = reinterpret_cast<preferences_window*>(GetWindowLongPtrW(frame, GWLP_USERDATA));
    // IsDialogMessageW sends Enter as IDOK and Escape as IDCANCEL.
    const bool command = message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED;
    const WORD id = LOWORD(wparam);
    if (command && (id == apply_button || id == reset_button || id == IDOK)) {
        // No error may unwind through the window system's frames.
        try {
            // Enter applies the settings and leaves the window open, just like the Apply button.
            if (owner && owner->is_open()) {
                if (id == reset_button)
                    owner->reset();
                else
                    owner->apply();
            }
        } catch (const std::exception& error) {
            std::cerr << "tunetrail-player: " << error_text(error) << '\n';
        }
        return 0;
    }
    // As a dialog does: the control that had the focus gets it back when the window is active again.
    // It is kept in the frame's own window memory.
    if (message == WM_ACTIVATE) {
        if (LOWORD(wparam) == WA_INACTIVE) {
            // Only a control inside the frame is worth keeping; GetFocus may give null or the
            // frame itself.
            const HWND focus = GetFocus();
            if (focus && IsChild(frame, focus))
                SetWindowLongPtrW(frame, focus_slot, reinterpret_cast<LONG_PTR>(focus));
        } else if (const auto kept = reinterpret_cast<HWND>(GetWindowLongPtrW(frame, focus_slot));
                   kept && IsWindow(kept) && IsChild(frame, kept)) {
            SetFocus(kept);
        }
        // Passed on, the message would make DefWindowProcW put the focus on the frame itself and
        // undo the line above.
        return 0;
    }
    // Closed by the session once its loop ends, not here: the page's instance goes first.
    if ((command && id == IDCANCEL) || message == WM_CLOSE) {
        if (owner)
            owner->request_close();
        // Passing WM_CLOSE on to DefWindowProcW would destroy the frame, and the page within it,
        // while the instance is still held.
        return 0;
    }
    return DefWindowProcW(frame, message, wparam, lparam);
}

// Registers once per process, as a second registration under the same name would fail. A failed
// attempt is remembered too, and every later call throws.
void register_frame_class()
{
    static const ATOM registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = frame_proc;
        // Room for the one handle at focus_slot. The system fills it with zeros, so a new frame
        // has no kept focus.
        window_class.cbWndExtra = sizeof(HWND);
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        window_class.lpszClassName = frame_class;
        return RegisterClassExW(&window_class);
    }();
    if (!registered)
        throw std::runtime_error("cannot register the preferences window class: " + windows_error::last());
}

void update_buttons(HWND frame, std::uint32_t state)
{
    EnableWindow(GetDlgItem(frame, apply_button), (state & preferences_state::changed) ? TRUE : FALSE);
    EnableWindow(GetDlgItem(frame, reset_button), (state & preferences_state::resettable) ? TRUE : FALSE);
}
#endif

} // namespace

preferences_window::preferences_window(player_host& host) : preferences_window(host, frame_visibility::hidden) {}

preferences_window::preferences_window(player_host& host, frame_visibility visibility)
    : m_host(host), m_visibility(visibility), m_callback([this] { on_notified(); })
{
}

// Closes here, while all members still exist, so that the page's instance goes before the frame
// and the callback it was given.
preferences_window::~preferences_window()
{
    close();
}

std::vector<std::string> preferences_window::page_names()
{
    std::vector<std::string> names;
    for (service_ptr& page : m_host.registry().all(preferences_page::class_guid))
        names.emplace_back(static_cast<preferences_page*>(page.get())->get_name());
    return names;
}

// Closes the page shown before, even when the new name turns out to be unknown: a failed open
// leaves no page open.
void preferences_window::open(const std::string& page_name)
{
    close();
    service_ptr_t<preferences_page_v3> chosen;
    for (service_ptr& page : m_host.registry().all(preferences_page::class_guid)) {
        if (static_cast<preferences_page*>(page.get())->get_name() != page_name)
            continue;
        // Only a page with the v3 interface can make an instance. The first page of that name
        // decides; a later one of the same name is not tried.
        service_base* newer = nullptr;
        if (!page->service_query(newer, preferences_page_v3::class_guid))
            throw std::invalid_argument("the preferences page \"" + page_name + "\" makes no instances");
        chosen.attach(static_cast<preferences_page_v3*>(newer));
        break;
    }
    if (!chosen)
        throw std::invalid_argument("no preferences page named \"" + page_name + "\"");

    // Cleared before the instance is made, because a page may already notify while it is being
    // built and those calls count.
    m_notifications = 0;
    m_notified_state = 0;
    create_frame();
    try {
        // The frame has to exist by now, since the page makes its window as a child of it.
        m_instance = chosen->instantiate(m_frame, service_ptr_t<preferences_page_callback>(&m_callback));
        if (!m_instance)
            throw std::runtime_error("the preferences page \"" + page_name + "\" gave no instance");
        fit_frame();
    } catch (...) {
        // fit_frame may fail with the instance already made, so the instance is let go first, then
        // the frame under it.
        m_instance.release();
        destroy_frame();
        throw;
    }
}

bool preferences_window::is_open() const
{
    return m_instance.is_valid();
}

// Also the guard of the other methods: it throws when no page is open and when the page's window
// is gone, before anything is sent to it.
window_handle preferences_window::page() const
{
    if (!m_instance)
        throw std::logic_error("no preferences page is open");
    const window_handle window = m_instance->get_wnd();
    if (!window)
        throw std::logic_error("the preferences page has no window any more");
    return window;
}

void preferences_window::toggle(int control_id)
{
    // Tested against the table first, so that the id of another control, such as the list's 1005,
    // is refused instead of clicked.
    const auto is_check_box = [&](const page_controls::check_box& box) { return box.id == control_id; };
    if (std::none_of(std::begin(page_controls::check_boxes), std::end(page_controls::check_boxes), is_check_box))
        throw std::invalid_argument("no check box " + std::to_string(control_id) + "; the page has "
            + page_controls::check_box_ids(", ", " and "));
    // BM_CLICK makes the button act as if clicked with the mouse: it changes its check mark and
    // notifies its parent, which a plain BM_SETCHECK would not do.
    SendMessageW(control(page(), control_id), BM_CLICK, 0, 0);
}

void preferences_window::choose(const std::string& playlist_name)
{
    const HWND list = control(page(), page_controls::target_list);
    const std::vector<std::string> entries = list_entries(list);
    // Takes the first entry of that name, compared exactly and with case; a second playlist of the
    // same name cannot be reached this way.
    const auto found = std::find(entries.begin(), entries.end(), playlist_name);
    if (found == entries.end())
        throw std::invalid_argument("no entry " + quote_text(playlist_name) + " in the list");
    const auto index = static_cast<WPARAM>(found - entries.begin());
    // What the control itself does when the user picks an entry: select it, then tell its parent.
    SendMessageW(list, CB_SETCURSEL, index, 0);
    // CB_SETCURSEL sends no notification of its own, so without this message the page would not
    // learn of the choice.
    SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(page_controls::target_list), CBN_SELCHANGE),
        reinterpret_cast<LPARAM>(list));
}

void preferences_window::apply()
{
    // Called for its checks alone; the window it returns is not needed.
    page();
    m_instance->apply();
}

void preferences_window::reset()
{
    page();
    m_instance->reset();
}

// Asks the instance afresh instead of giving back m_notified_state. Unlike apply and reset, it
// does not require the page's window to exist.
std::uint32_t preferences_window::state()
{
    if (!m_instance)
        throw std::logic_error("no preferences page is open");
    return m_instance->get_state();
}

// Writes the page as text, top to bottom: a check box as "[x] " or "[ ] " and its caption, then
// the list's label with the selected entry, all entries with ">" at the selected one, the other
// boxes and the count.
std::string preferences_window::show()
{
    const HWND dialog = page();
    std::string label;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // The label has no id of its own to look it up by. The mask makes an id read back as -1
        // equal to 0xFFFF.
        if (class_of(child) == "static" && (GetDlgCtrlID(child) & 0xFFFF) == page_controls::unaddressed)
            label = text_of(child);
    }
    auto check_box = [&](int id) {
        const bool checked = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
        return std::string(checked ? "[x] " : "[ ] ") + text_of(control(dialog, id)) + "\n";
    };

    const HWND list = control(dialog, page_controls::target_list);
    const std::vector<std::string> entries = list_entries(list);
    // CB_ERR, which is -1, when nothing is selected. No entry is then marked below.
    const LRESULT selected = SendMessageW(list, CB_GETCURSEL, 0, 0);

    std::string text = check_box(page_controls::manage.id);
    text += label + ": ";
    text += selected >= 0 ? "\"" + entries.at(static_cast<std::size_t>(selected)) + "\"\n"
                          : std::string("(no selection)\n");
    for (std::size_t i = 0; i < entries.size(); ++i)
        text += (static_cast<LRESULT>(i) == selected ? "  > \"" : "    \"") + entries[i] + "\"\n";
    text += check_box(page_controls::add.id);
    text += check_box(page_controls::remove.id);
    text += check_box(page_controls::scrobble.id);
    text += count_text() + "\n";
    return text;
}

std::string preferences_window::count_text()
{
    return text_of(control(page(), page_controls::count_text));
}

// May be called at any time, also twice or with nothing open: both steps do nothing when there is
// nothing left to release.
void preferences_window::close()
{
    // The instance destroys its window when the host lets go while the window exists.
    m_instance.release();
    destroy_frame();
}

unsigned preferences_window::notifications() const
{
    return m_notifications;
}

void preferences_window::on_notified()
{
    // A host call of the page like any other: the fault injector may fail it.
    m_host.faults().on_call("preferences_page_callback::on_state_changed");
    ++m_notifications;
    // As a host does: every notification is followed by a state query.
    if (!m_instance)
        return;
    // Skipped while instantiate is still running, because m_instance is set only once it returns.
    // fit_frame reads the first state for the buttons instead.
    m_notified_state = m_instance->get_state();
#ifdef _WIN32
    update_buttons(m_frame, m_notified_state);
#endif
}

// Makes the frame hidden. On Windows its size of 200 by 200 is provisional, as the page's size is
// known only after instantiation; elsewhere an empty popup is enough to be a parent.
void preferences_window::create_frame()
{
#ifdef _WIN32
    register_frame_class();
    const wide_string title = widen(frame_title);
    // WS_EX_CONTROLPARENT: Tab goes into the page and through its controls, not past it.
    m_frame = CreateWindowExW(WS_EX_CONTROLPARENT, frame_class, title.c_str(), frame_style, 0, 0, 200, 200, nullptr,
        nullptr, GetModuleHandleW(nullptr), nullptr);
    // From here on frame_proc can find this object. The frame must therefore not outlive it, which
    // the destructor sees to.
    if (m_frame)
        SetWindowLongPtrW(m_frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
#else
    const wide_string window_class = widen("Static");
    const wide_string title = widen(frame_title);
    m_frame = CreateWindowExW(
        0, window_class.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
#endif
    if (!m_frame)
        throw std::runtime_error("cannot create the preferences window: " + windows_error::last());
}

// Does its work on Windows only, and needs the instance and the frame to exist.
void preferences_window::fit_frame()
{
#ifdef _WIN32
    // The page at the top left, the buttons below its right edge, sized in the page's own
    // dialog units so that they match its font.
    const HWND dialog = page();
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The page's template does not make it a control parent (it has no DS_CONTROL), so the frame's
    // dialog navigation would step over it; the window, not the template, gets the style.
    SetWindowLongPtrW(dialog, GWL_EXSTYLE, GetWindowLongPtrW(dialog, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    RECT page_rect{};
    GetWindowRect(dialog, &page_rect);
    const LONG page_width = page_rect.right - page_rect.left;
    const LONG page_height = page_rect.bottom - page_rect.top;
    // A button of 50 by 14 dialog units, turned into pixels by MapDialogRect. With a font whose
    // base units are 8 by 16 this gives 100 by 28, and the margin of 7 by 7 below gives 14 by 14.
    RECT metrics{0, 0, 50, 14};
    MapDialogRect(dialog, &metrics);
    RECT margin{0, 0, 7, 7};
    MapDialogRect(dialog, &margin);
    const auto font = reinterpret_cast<WPARAM>(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0)));

    const struct {
        int id;
        const char* text;
        LONG right;
    } buttons[] = {
        // Made in the order Tab takes them, left to right.
        {apply_button, "Apply", page_width - 2 * margin.right - metrics.right},
        {reset_button, "Reset", page_width - margin.right},
    };
    for (const auto& b : buttons) {
        const wide_string text = widen(b.text);
        const HWND button =
            CreateWindowExW(0, L"Button", text.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                b.right - metrics.right, page_height, metrics.right, metrics.bottom, m_frame,
                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(b.id)), GetModuleHandleW(nullptr), nullptr);
        // A new button starts with the system font, so it is given the page's to match.
        SendMessageW(button, WM_SETFONT, font, TRUE);
    }
    // Comes after the loop, since it looks the buttons up by id in the frame.
    update_buttons(m_frame, m_instance->get_state());

    RECT frame_rect{0, 0, page_width, page_height + metrics.bottom + margin.bottom};
    // The rectangle so far is the inside of the window; this widens it by the border and the
    // caption. Its left and top become negative, hence the subtractions below.
    AdjustWindowRectEx(&frame_rect, frame_style, FALSE, 0);
    SetWindowPos(m_frame, nullptr, 0, 0, frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top,
        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (m_visibility == frame_visibility::shown) {
        ShowWindow(m_frame, SW_SHOWNORMAL);
        UpdateWindow(m_frame);
    }
#endif
}

void preferences_window::destroy_frame() noexcept
{
    // The member is cleared before the window goes, so messages sent during the destruction no
    // longer find a frame in it. IsWindow covers a frame the system has destroyed already.
    if (const HWND frame = std::exchange(m_frame, nullptr)) {
        if (IsWindow(frame))
            DestroyWindow(frame);
    }
}

#ifdef _WIN32
// Shows the frame and handles messages until a close is asked for, the page is closed, stop_event
// is signalled or WM_QUIT arrives. A null stop_event means there is none to wait for. The page
// stays open on return, and the caller closes it.
void preferences_window::run_until_closed(void* stop_event)
{
    page();
    // A request left over from an earlier run would end this one at once.
    m_close_requested = false;
    ShowWindow(m_frame, SW_SHOWNORMAL);
    UpdateWindow(m_frame);
    SetForegroundWindow(m_frame);
    // The first control in the template's order that takes Tab.
    if (const HWND first = GetNextDlgTabItem(m_frame, nullptr, FALSE))
        SetFocus(first);
    const HANDLE stop = static_cast<HANDLE>(stop_event);
    // Tests is_open too, because a message handled below may close the page.
    while (!m_close_requested && is_open()) {
        MSG message;
        while (!m_close_requested && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Left for the loop further out, as the system expects.
                PostQuitMessage(static_cast<int>(message.wParam));
                // Returns without hiding the frame, unlike the other ways out.
                return;
            }
            // Handles Tab, Enter, Escape and the arrow keys for the frame and the page inside it.
            // A message it has taken must not be dispatched again.
            if (!IsDialogMessageW(m_frame, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        // Without this test a close asked for by the last message would go unnoticed until the
        // next input woke the wait.
        if (m_close_requested)
            break;
        // The queue is emptied before waiting, since the wait wakes only for input that is new
        // since the last look at it.
        const DWORD woken = MsgWaitForMultipleObjects(stop ? 1 : 0, &stop, FALSE, INFINITE, QS_ALLINPUT);
        // Without a stop event, WAIT_OBJECT_0 means that input has come, so the handle is tested
        // first.
        if (stop && woken == WAIT_OBJECT_0)
            break;
    }
    ShowWindow(m_frame, SW_HIDE);
}
#endif

// Keeps windows painted and answering for the given time: 0.5 seconds become 500 ticks of the
// millisecond clock. Elsewhere it returns at once.
void preferences_window::run_message_loop(double seconds)
{
#ifdef _WIN32
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000.0);
    while (GetTickCount64() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Sleeps until input comes, but for 50 ms at most, so that the end time is noticed even
        // when no messages arrive.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
#else
    static_cast<void>(seconds);
#endif
}
