// Works the player's preferences window as a user at the keyboard would: it waits for the
// window, then presses each key in turn through SendInput and waits until the window shows
// what that key must do.
//
//   window_driver STEP...
//
// A step is KEY:EXPECTATION. KEY is tab, shift+tab, space, enter or escape, or away: another
// window comes to the front, and then the player's again. EXPECTATION is
// focus=ID (the control that has the keyboard focus), checked=ID (a check box is checked),
// unchecked=ID, applied (the Apply button is disabled: nothing is left to apply), changed (it
// is enabled) or gone (the window is hidden or closed). "start:focus=ID" checks the focus
// before the first key. Exits 0 when every step held, 1 at the first that did not.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr int apply_button = 2001;

HWND find_frame()
{
    // A guard against a window that never comes; no timing is measured.
    for (int i = 0; i < 300; ++i) {
        const HWND frame = FindWindowW(L"tunetrail_preferences_window", nullptr);
        if (frame && IsWindowVisible(frame))
            return frame;
        Sleep(100);
    }
    return nullptr;
}

int focused_id(HWND frame)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(frame, nullptr), &info) || !info.hwndFocus)
        return 0;
    return GetDlgCtrlID(info.hwndFocus) & 0xFFFF;
}

// The control with `id` in the frame or in the page inside it.
HWND find_control(HWND frame, int id)
{
    if (const HWND direct = GetDlgItem(frame, id))
        return direct;
    for (HWND child = GetWindow(frame, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (const HWND inner = GetDlgItem(child, id))
            return inner;
    }
    return nullptr;
}

void press(WORD key, bool shift)
{
    INPUT keys[4] = {};
    int count = 0;
    auto add = [&](WORD code, bool up) {
        keys[count].type = INPUT_KEYBOARD;
        keys[count].ki.wVk = code;
        keys[count].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        ++count;
    };
    if (shift)
        add(VK_SHIFT, false);
    add(key, false);
    add(key, true);
    if (shift)
        add(VK_SHIFT, true);
    SendInput(static_cast<UINT>(count), keys, sizeof(INPUT));
}

// A window of this program in front of the player's for a moment, as when the user switches to
// another program and back.
void go_away_and_back(HWND frame)
{
    const HWND other = CreateWindowExW(0, L"Static", L"elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    for (int wait = 0; wait < 40 && GetForegroundWindow() != other; ++wait) {
        SetForegroundWindow(other);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(50);
    }
    DestroyWindow(other);
    for (int wait = 0; wait < 40 && GetForegroundWindow() != frame; ++wait) {
        SetForegroundWindow(frame);
        Sleep(50);
    }
}

// Whether `expectation` holds now.
bool holds(HWND frame, const std::string& expectation)
{
    const auto number_after = [&](std::size_t at) { return std::stoi(expectation.substr(at)); };
    if (expectation == "gone")
        return !IsWindow(frame) || !IsWindowVisible(frame);
    if (expectation == "applied" || expectation == "changed") {
        const HWND apply = find_control(frame, apply_button);
        return apply && (IsWindowEnabled(apply) != FALSE) == (expectation == "changed");
    }
    if (expectation.rfind("focus=", 0) == 0)
        return focused_id(frame) == number_after(6);
    if (expectation.rfind("checked=", 0) == 0 || expectation.rfind("unchecked=", 0) == 0) {
        const bool want = expectation[0] == 'c';
        const HWND box = find_control(frame, number_after(want ? 8 : 10));
        return box && (SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED) == want;
    }
    std::fprintf(stderr, "window_driver: unknown expectation %s\n", expectation.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const HWND frame = find_frame();
    if (!frame) {
        std::fprintf(stderr, "window_driver: the preferences window never showed\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::size_t colon = step.find(':');
        if (colon == std::string::npos) {
            std::fprintf(stderr, "window_driver: a step is KEY:EXPECTATION, not %s\n", step.c_str());
            return 1;
        }
        const std::string key = step.substr(0, colon);
        const std::string expectation = step.substr(colon + 1);
        // The keys go to the window in front, which must be this one.
        for (int wait = 0; wait < 40 && GetForegroundWindow() != frame && IsWindow(frame); ++wait) {
            SetForegroundWindow(frame);
            Sleep(50);
        }
        if (key == "tab" || key == "shift+tab")
            press(VK_TAB, key == "shift+tab");
        else if (key == "space")
            press(VK_SPACE, false);
        else if (key == "enter")
            press(VK_RETURN, false);
        else if (key == "escape")
            press(VK_ESCAPE, false);
        else if (key == "away")
            go_away_and_back(frame);
        else if (key != "start") {
            std::fprintf(stderr, "window_driver: unknown key %s\n", key.c_str());
            return 1;
        }
        bool held = false;
        for (int wait = 0; wait < 100 && !held; ++wait) {
            held = holds(frame, expectation);
            if (!held)
                Sleep(50);
        }
        if (!held) {
            std::fprintf(stderr, "window_driver: after %s the window does not show %s (focus on %d)\n", key.c_str(),
                expectation.c_str(), IsWindow(frame) ? focused_id(frame) : -1);
            return 1;
        }
    }
    return 0;
}
