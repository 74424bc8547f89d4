/*
 * Keeps windows as records in one map and imitates Win32 calls on them, with nothing drawn.
 * Handles are keys into that map, and the public functions look them up again through find or
 * find_or_fail. SendMessageW is the centre: it picks a handler by window kind, and the text, check
 * and dialog-item helpers reach controls through it. Calls are synchronous, so a dialog procedure
 * can send messages or destroy windows while a caller further up is still working. Code that
 * continues after such a call therefore looks the handle up again before touching the record. The
 * map, handle counter and focus are shared without locking.
 */
#include "portable_os/portable_ui.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

enum class window_kind { dialog, button, static_text, combo_box };

// One record serves the four kinds, with fields of other kinds left at their defaults. Children
// are held as handles in creation order, which is the order GetWindow and GetDlgItem walk them.
struct window {
    window_kind kind = window_kind::dialog;
    HWND parent = nullptr;
    std::vector<HWND> children;
    int id = 0;
    DWORD style = 0;
    // A combo box is given this text at creation but does not report it: combo_message answers
    // text queries from the selected item.
    std::u16string text;
    LONG_PTR user_data = 0;
    // Dialogs: the procedure and the result it stores for the message it handles.
    DLGPROC procedure = nullptr;
    LONG_PTR message_result = 0;
    // Check boxes.
    UINT check = BST_UNCHECKED;
    // Drop-down lists.
    std::vector<std::u16string> items;
    // Either -1 for no selection or a valid index into items. The text queries index items with it
    // unchecked, so code that shrinks items must reset it too.
    int selection = -1;
    bool destroying = false;
};

// Handles are numbers that are never reused, so a stale handle is simply not found.
std::map<std::uintptr_t, window> g_windows;
// Starts at 1 because handle 0 is the null HWND and must not match a window.
std::uintptr_t g_next_handle = 1;
thread_local DWORD t_last_error = ERROR_SUCCESS;
HWND g_focus = nullptr;

// Leaves the last error alone, so it suits internal checks. The pointer stays good while other
// windows are added or removed, since std::map does not move its nodes, but dies when this window
// is erased.
window* find(HWND handle)
{
    const auto it = g_windows.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == g_windows.end() ? nullptr : &it->second;
}

// The lookup for handles that come from callers: a null or stale one sets
// ERROR_INVALID_WINDOW_HANDLE. Success does not clear an earlier error.
window* find_or_fail(HWND handle)
{
    window* w = find(handle);
    if (!w)
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
    return w;
}

HWND add_window(window w)
{
    const std::uintptr_t number = g_next_handle++;
    const auto handle = reinterpret_cast<HWND>(number);
    // Read before the record is moved into the map. A null parent is not found below, so a
    // top-level window is linked to no child list.
    const HWND parent = w.parent;
    g_windows.emplace(number, std::move(w));
    if (window* p = find(parent))
        p->children.push_back(handle);
    return handle;
}

std::u16string text_of(LPCWSTR text)
{
    return text ? std::u16string(text) : std::u16string();
}

// Copies `text` into a caller's buffer of `units` units, cut to fit with its terminator, and
// returns the units copied without the terminator.
int copy_text(const std::u16string& text, LPWSTR out, int units)
{
    if (!out || units <= 0)
        return 0;
    // One unit is kept back for the terminator: "Apply" into 4 units copies "App" and returns 3.
    const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(units - 1));
    std::copy_n(text.begin(), copied, out);
    out[copied] = u'\0';
    return static_cast<int>(copied);
}

bool same_class_name(LPCWSTR name, const char16_t* known)
{
    // A small integer in place of a name is an atom, not a pointer, and must not be dereferenced
    // below.
    if (!name || IS_INTRESOURCE(name))
        return false;
    for (; *name && *known; ++name, ++known) {
        const auto fold = [](char16_t c) {
            return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
        };
        if (fold(*name) != fold(*known))
            return false;
    }
    // The loop stops at the end of the shorter name, so both must have ended here; "Butt" against
    // "Button" compares the terminator with 'o' and fails.
    return *name == *known;
}

const char16_t* class_name_of(window_kind kind)
{
    switch (kind) {
    case window_kind::dialog:
        // The class name Windows itself reports for dialogs.
        return u"#32770";
    case window_kind::button:
        return platform::class_name(platform::control_class::button);
    case window_kind::static_text:
        return platform::class_name(platform::control_class::static_text);
    case window_kind::combo_box:
        return platform::class_name(platform::control_class::combo_box);
    }
    return u"";
}

// Maps a template's class to a kind this window system implements. Edit, list box and scroll bar
// yield false and leave the output untouched, which CreateDialogParamW turns into a failed
// creation.
bool kind_of_class(platform::control_class window_class, window_kind& kind)
{
    switch (window_class) {
    case platform::control_class::button:
        kind = window_kind::button;
        return true;
    case platform::control_class::static_text:
        kind = window_kind::static_text;
        return true;
    case platform::control_class::combo_box:
        kind = window_kind::combo_box;
        return true;
    default:
        return false;
    }
}

// A child needs a live parent; a window that is no child may have none.
bool parent_allows(DWORD style, HWND parent)
{
    if (parent && !find(parent)) {
        t_last_error = ERROR_INVALID_WINDOW_HANDLE;
        return false;
    }
    if ((style & WS_CHILD) && !parent) {
        t_last_error = ERROR_TLW_WITH_WSCHILD;
        return false;
    }
    return true;
}

// The text messages every window answers; others answer 0.
LRESULT text_message(window& w, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_SETTEXT:
        w.text = text_of(reinterpret_cast<LPCWSTR>(lparam));
        return TRUE;
    case WM_GETTEXT:
        return copy_text(w.text, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(w.text.size());
    default:
        return 0;
    }
}

LRESULT button_message(HWND handle, window& w, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case BM_GETCHECK:
        return static_cast<LRESULT>(w.check);
    case BM_SETCHECK:
        // Setting the check from code sends no WM_COMMAND; BM_CLICK below does.
        w.check = static_cast<UINT>(wparam);
        return 0;
    case BM_CLICK: {
        if (w.style & WS_DISABLED)
            return 0;
        // The check flips before the parent hears of the click, so a handler that calls
        // IsDlgButtonChecked reads the new state.
        if ((w.style & BS_TYPEMASK) == BS_AUTOCHECKBOX)
            w.check = w.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        // The id goes in the low word and the notification in the high word. BN_CLICKED is 0, so
        // id 1001 gives 0x000003E9.
        const WPARAM command = MAKEWPARAM(static_cast<WORD>(w.id), BN_CLICKED);
        // The parent's procedure may destroy this button, so the record must not be used after
        // this call.
        SendMessageW(w.parent, WM_COMMAND, command, reinterpret_cast<LPARAM>(handle));
        return 0;
    }
    default:
        return text_message(w, message, wparam, lparam);
    }
}

LRESULT combo_message(window& w, UINT message, WPARAM wparam, LPARAM lparam)
{
    const auto index = static_cast<std::size_t>(wparam);
    switch (message) {
    case CB_ADDSTRING:
        w.items.push_back(text_of(reinterpret_cast<LPCWSTR>(lparam)));
        return static_cast<LRESULT>(w.items.size() - 1);
    case CB_GETCOUNT:
        return static_cast<LRESULT>(w.items.size());
    case CB_GETCURSEL:
        return w.selection;
    case CB_SETCURSEL:
        // Passing -1 is how a caller clears the selection. It takes this path and returns CB_ERR
        // even though the clearing worked, as on Windows.
        if (static_cast<int>(wparam) < 0 || index >= w.items.size()) {
            w.selection = -1;
            return CB_ERR;
        }
        w.selection = static_cast<int>(index);
        return w.selection;
    case CB_GETLBTEXT:
        if (index >= w.items.size())
            return CB_ERR;
        // The message carries no buffer size. The caller must provide CB_GETLBTEXTLEN units plus
        // one for the terminator.
        std::copy(w.items[index].begin(), w.items[index].end(), reinterpret_cast<LPWSTR>(lparam));
        reinterpret_cast<LPWSTR>(lparam)[w.items[index].size()] = u'\0';
        return static_cast<LRESULT>(w.items[index].size());
    case CB_GETLBTEXTLEN:
        return index < w.items.size() ? static_cast<LRESULT>(w.items[index].size()) : CB_ERR;
    case CB_RESETCONTENT:
        w.items.clear();
        w.selection = -1;
        return TRUE;
    case WM_GETTEXT: {
        // A drop-down list shows the selected entry, or nothing.
        const std::u16string shown =
            w.selection < 0 ? std::u16string() : w.items[static_cast<std::size_t>(w.selection)];
        return copy_text(shown, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    }
    case WM_GETTEXTLENGTH:
        return w.selection < 0 ? 0 : static_cast<LRESULT>(w.items[static_cast<std::size_t>(w.selection)].size());
    default:
        return 0;
    }
}

// Messages whose result the dialog procedure returns directly rather than through
// DWLP_MSGRESULT.
bool returns_result_directly(UINT message)
{
    return message == WM_INITDIALOG;
}

// Gives the dialog's procedure the first chance at a message. A zero answer falls through to the
// default text handling; a non-zero answer means handled, and the sender's result then comes from
// the answer itself or from the stored message result.
LRESULT dialog_message(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    const DLGPROC procedure = find(handle)->procedure;
    if (procedure) {
        const INT_PTR answer = procedure(handle, message, wparam, lparam);
        // The procedure may have destroyed its own window.
        window* w = find(handle);
        if (answer) {
            if (returns_result_directly(message))
                return answer;
            // The procedure sets this through DWLP_MSGRESULT before it returns. It is not cleared
            // between messages, so a procedure that sets nothing sends back the last stored value.
            return w ? w->message_result : 0;
        }
        if (!w)
            return 0;
    }
    return text_message(*find(handle), message, wparam, lparam);
}

void destroy_tree(HWND handle)
{
    window* w = find(handle);
    if (!w || w->destroying)
        return;
    // Set before any message goes out, so a handler that calls DestroyWindow on this window gets
    // FALSE and the record survives until the erase at the end.
    w->destroying = true;
    SendMessageW(handle, WM_DESTROY, 0, 0);
    // Children go after their parent's WM_DESTROY and before its WM_NCDESTROY, as on Windows.
    const std::vector<HWND> children = find(handle)->children;
    for (HWND child : children)
        destroy_tree(child);
    SendMessageW(handle, WM_NCDESTROY, 0, 0);
    if (g_focus == handle)
        g_focus = nullptr;
    // Looked up afresh, as is the parent, because the messages above ran procedures that may have
    // destroyed other windows.
    const HWND parent = find(handle)->parent;
    if (window* p = find(parent))
        std::erase(p->children, handle);
    g_windows.erase(reinterpret_cast<std::uintptr_t>(handle));
}

const platform::dialog_template* find_template(HINSTANCE module, LPCWSTR name)
{
    // Templates are found by number only, as made by MAKEINTRESOURCEW; a string name finds
    // nothing. The first template with the id wins.
    if (!module || !IS_INTRESOURCE(name))
        return nullptr;
    const auto id = static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(name));
    for (const platform::dialog_template* dialog : module->dialogs) {
        if (dialog->id == id)
            return dialog;
    }
    return nullptr;
}

} // namespace

DWORD GetLastError()
{
    return t_last_error;
}

void SetLastError(DWORD error)
{
    t_last_error = error;
}

// Extended style, position, size, module and creation parameter are ignored, as nothing is drawn.
// The class and parent checks come before add_window, so a failed call leaves no record behind.
HWND CreateWindowExW(
    DWORD, LPCWSTR class_name, LPCWSTR text, DWORD style, int, int, int, int, HWND parent, HMENU id, HINSTANCE, void*)
{
    window w;
    if (same_class_name(class_name, u"Button"))
        w.kind = window_kind::button;
    else if (same_class_name(class_name, u"Static"))
        w.kind = window_kind::static_text;
    else if (same_class_name(class_name, u"ComboBox"))
        w.kind = window_kind::combo_box;
    else {
        t_last_error = ERROR_CANNOT_FIND_WND_CLASS;
        return nullptr;
    }
    if (!parent_allows(style, parent))
        return nullptr;
    w.parent = parent;
    w.style = style;
    w.text = text_of(text);
    // A child's menu argument is its id.
    w.id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(id)) : 0;
    return add_window(std::move(w));
}

// Builds the dialog in a fixed order: checks, the dialog's record, WM_SETFONT, the controls,
// WM_INITDIALOG, then focus. The procedure can therefore see WM_SETFONT before any control exists,
// and finds them all in place at WM_INITDIALOG.
HWND CreateDialogParamW(HINSTANCE module, LPCWSTR template_name, HWND parent, DLGPROC procedure, LPARAM init_param)
{
    const platform::dialog_template* dialog = find_template(module, template_name);
    if (!dialog) {
        t_last_error = ERROR_RESOURCE_NAME_NOT_FOUND;
        return nullptr;
    }
    if (!parent_allows(dialog->style, parent))
        return nullptr;
    // All classes are checked before anything is created, so an unsupported control leaves no
    // half-built dialog. It is also why the creation loop can ignore what kind_of_class returns.
    for (const platform::dialog_control& control : dialog->controls) {
        window_kind kind{};
        if (!kind_of_class(control.window_class, kind)) {
            t_last_error = ERROR_CANNOT_FIND_WND_CLASS;
            return nullptr;
        }
    }

    window frame;
    frame.parent = parent;
    frame.style = dialog->style;
    frame.procedure = procedure;
    // The dialog must be registered before its controls, because add_window links a child only to
    // a parent it can find.
    const HWND handle = add_window(std::move(frame));

    if (dialog->style & DS_SETFONT)
        SendMessageW(handle, WM_SETFONT, 0, 0);
    HWND first_tab_stop = nullptr;
    for (const platform::dialog_control& control : dialog->controls) {
        // The procedure may have destroyed the dialog on WM_SETFONT; adding controls then would
        // leave them without a parent. The check after the loop covers a template with no
        // controls.
        if (!find(handle))
            return nullptr;
        window child{};
        kind_of_class(control.window_class, child.kind);
        child.parent = handle;
        child.id = control.id;
        child.style = control.style;
        child.text = text_of(control.text);
        const HWND created = add_window(std::move(child));
        if (!first_tab_stop && (control.style & WS_TABSTOP))
            first_tab_stop = created;
    }
    if (!find(handle))
        return nullptr;
    const LRESULT answer = SendMessageW(handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(first_tab_stop), init_param);
    // A non-zero answer accepts the default focus. The control is looked up again because the
    // procedure may have destroyed it during WM_INITDIALOG.
    if (answer != 0 && first_tab_stop && find(first_tab_stop))
        SetFocus(first_tab_stop);
    // A procedure that destroys the dialog while it opens fails the creation.
    return find(handle) ? handle : nullptr;
}

BOOL DestroyWindow(HWND handle)
{
    window* w = find_or_fail(handle);
    // A window already being destroyed also gives FALSE, but without setting an error.
    if (!w || w->destroying)
        return FALSE;
    destroy_tree(handle);
    return TRUE;
}

HWND GetFocus()
{
    return find(g_focus) ? g_focus : nullptr;
}

// Null takes the focus away from whichever window has it. A null result can mean a bad handle or
// that nothing had the focus before; only the bad handle sets the last error.
HWND SetFocus(HWND handle)
{
    if (handle && !find_or_fail(handle))
        return nullptr;
    const HWND previous = GetFocus();
    g_focus = handle;
    return previous;
}

BOOL IsWindow(HWND handle)
{
    return find(handle) ? TRUE : FALSE;
}

HWND GetParent(HWND handle)
{
    const window* w = find_or_fail(handle);
    return w ? w->parent : nullptr;
}

// GW_CHILD followed by repeated GW_HWNDNEXT visits a dialog's controls in template order. With
// children 5, 6 and 7, the one after 6 is 7, and after 7 comes null.
HWND GetWindow(HWND handle, UINT relation)
{
    const window* w = find_or_fail(handle);
    if (!w)
        return nullptr;
    if (relation == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (relation == GW_HWNDNEXT) {
        // Siblings are found through the parent's list, so a window without a parent has no next
        // one.
        const window* p = find(w->parent);
        if (!p)
            return nullptr;
        const auto it = std::find(p->children.begin(), p->children.end(), handle);
        return it == p->children.end() || it + 1 == p->children.end() ? nullptr : *(it + 1);
    }
    t_last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
}

int GetClassNameW(HWND handle, LPWSTR out, int out_units)
{
    const window* w = find_or_fail(handle);
    return w ? copy_text(class_name_of(w->kind), out, out_units) : 0;
}

int GetWindowTextW(HWND handle, LPWSTR out, int out_units)
{
    // Emptied first, so the caller reads an empty string even when the handle is stale or the
    // message writes nothing.
    if (out && out_units > 0)
        out[0] = u'\0';
    if (!find_or_fail(handle))
        return 0;
    return static_cast<int>(
        SendMessageW(handle, WM_GETTEXT, static_cast<WPARAM>(out_units), reinterpret_cast<LPARAM>(out)));
}

// Zero can be a real value as well as a failure. A caller that must tell them apart clears the
// last error first and checks it afterwards.
LONG_PTR GetWindowLongPtrW(HWND handle, int index)
{
    const window* w = find_or_fail(handle);
    if (!w)
        return 0;
    switch (index) {
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWLP_ID:
        return w->id;
    case GWLP_USERDATA:
        return w->user_data;
    case DWLP_MSGRESULT:
        if (w->kind == window_kind::dialog)
            return w->message_result;
        break;
    default:
        break;
    }
    t_last_error = ERROR_INVALID_PARAMETER;
    return 0;
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value)
{
    window* w = find_or_fail(handle);
    if (!w)
        return 0;
    // Only the user data and a dialog's message result can be written; style and id are refused
    // with ERROR_INVALID_PARAMETER.
    LONG_PTR* field = nullptr;
    if (index == GWLP_USERDATA)
        field = &w->user_data;
    else if (index == DWLP_MSGRESULT && w->kind == window_kind::dialog)
        field = &w->message_result;
    if (!field) {
        t_last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const LONG_PTR old = *field;
    *field = value;
    return old;
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    window* w = find_or_fail(handle);
    if (!w)
        return 0;
    switch (w->kind) {
    case window_kind::dialog:
        // Dialogs are passed by handle alone, since their procedure may erase the record that w
        // points to.
        return dialog_message(handle, message, wparam, lparam);
    case window_kind::button:
        return button_message(handle, *w, message, wparam, lparam);
    case window_kind::combo_box:
        return combo_message(*w, message, wparam, lparam);
    case window_kind::static_text:
        return text_message(*w, message, wparam, lparam);
    }
    return 0;
}

HWND GetDlgItem(HWND dialog, int id)
{
    const window* w = find_or_fail(dialog);
    if (!w)
        return nullptr;
    for (HWND child : w->children) {
        // Searches direct children only, and the first match wins when ids repeat. The lookup
        // needs no null check because destroy_tree unlinks a child from its parent before erasing
        // it.
        if (find(child)->id == id)
            return child;
    }
    t_last_error = ERROR_CONTROL_ID_NOT_FOUND;
    return nullptr;
}

int GetDlgCtrlID(HWND handle)
{
    const window* w = find_or_fail(handle);
    return w ? w->id : 0;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    const HWND control = GetDlgItem(dialog, id);
    // A missing control gives 0, which can also be a genuine answer; GetDlgItem has set the last
    // error in that case.
    return control ? SendMessageW(control, message, wparam, lparam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    const HWND control = GetDlgItem(dialog, id);
    if (!control)
        return FALSE;
    SendMessageW(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    // A missing control therefore reads as BST_UNCHECKED.
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text)
{
    return static_cast<BOOL>(SendDlgItemMessageW(dialog, id, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int out_units)
{
    if (out && out_units > 0)
        out[0] = u'\0';
    const HWND control = GetDlgItem(dialog, id);
    if (!control)
        return 0;
    // For a combo box this yields the selected entry's text, or an empty string when nothing is
    // selected.
    return static_cast<UINT>(
        SendMessageW(control, WM_GETTEXT, static_cast<WPARAM>(out_units), reinterpret_cast<LPARAM>(out)));
}
