#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/preferences_page_instance.h"
#include "host/service_ptr.h"
#include "host/window_handle.h"
#include "window/preferences_page_callback_impl.h"

class player_host;

// The player's preferences window: it shows one registered page at a time, as the host's own
// window would. It makes the page's instance with a parent window and a state-change callback,
// asks for the state after each notification, and drives the page's controls as a user would
// (clicks, a pick in the list). On Windows the parent is a real top-level window with Apply
// and Reset buttons; elsewhere it is a window of the portable window system. Main thread only.
class preferences_window {
public:
    // Whether the Windows window appears on the screen. Hidden it works the same; it is the
    // default because Wine spends about a second on closing each window that was shown.
    enum class frame_visibility { hidden, shown };

    explicit preferences_window(player_host& host);
    preferences_window(player_host& host, frame_visibility visibility);
    preferences_window(const preferences_window&) = delete;
    preferences_window& operator=(const preferences_window&) = delete;
    // Closes an open page.
    ~preferences_window();

    // Names of the registered pages.
    std::vector<std::string> page_names();
    // Instantiates the page with a parent window and a state-change callback, closing a page
    // that is open. Throws what instantiate throws, or std::invalid_argument for an unknown
    // name; the window is left closed then.
    void open(const std::string& page_name = "Tunetrail");
    bool is_open() const;

    // A user's click on one of page_controls::check_boxes, by id (std::invalid_argument otherwise).
    void toggle(int control_id);
    // A user's pick in page_controls::target_list; std::invalid_argument if no entry has exactly that text.
    void choose(const std::string& playlist_name);
    void apply();
    void reset();
    // The instance's state: 8, or 9 with changes.
    std::uint32_t state();
    // The page as text, one line each: the check boxes as "[x] label" or "[ ] label", the
    // list as "LABEL: "SELECTED"" (or "(no selection)") followed by its entries, the selected
    // one marked ">", and the count text.
    std::string show();
    // The text of page_controls::count_text.
    std::string count_text();
    // The host lets go of the instance, and the parent window goes.
    void close();
    // State-change notifications received since open.
    unsigned notifications() const;
    // The state the window asked for after the latest notification.
    std::uint32_t state_after_notification() const { return m_notified_state; }

    // The parent window while a page is open.
    window_handle frame() const noexcept { return m_frame; }
    // The open page's window; null when no page is open or its window is gone.
    window_handle page_handle() const { return m_instance ? m_instance->get_wnd() : nullptr; }
    // The references the page holds on the window's callback (0 once its instance is gone).
    int callback_references() const noexcept { return m_callback.references(); }

    // Runs the window system's message loop for `seconds` (Windows; elsewhere it returns).
    static void run_message_loop(double seconds);

#ifdef _WIN32
    // Shows the open page's window and lets the user work it until the window is closed (its
    // close box, or Escape) or `stop_event` (a HANDLE, may be null) is set: Tab and Shift-Tab
    // go through the page's controls in its template's order and then the buttons, Enter
    // applies, Escape closes without applying what was not applied. The page stays open.
    void run_until_closed(void* stop_event);
    // The user asked the window to close (its close box, Escape).
    void request_close() noexcept
    {
        m_close_requested = true;
    }
#endif

private:
    // The open page's window; throws std::logic_error when no page is open.
    window_handle page() const;
    void on_notified();
    void create_frame();
    void fit_frame();
    void destroy_frame() noexcept;

    player_host& m_host;
    // Only the Win32 frame is ever shown on a screen.
    [[maybe_unused]] frame_visibility m_visibility;
    preferences_page_callback_impl m_callback;
    service_ptr_t<preferences_page_instance> m_instance;
    window_handle m_frame = nullptr;
    unsigned m_notifications = 0;
    bool m_close_requested = false;
    std::uint32_t m_notified_state = 0;
};
