#pragma once

// A window system for systems without Win32: the subset of user32 and kernel32 that the
// component's dialog framework and the stand-in player use, with Win32's names, values and
// semantics. It lives in one shared library (libportable_ui), as an operating system's would,
// so the windows a loaded module creates are the ones the player clicks. It stands in for the
// operating system, so it is neither the component's nor the player's and depends on neither.
//
// Windows exist in memory only and are never drawn. Dialogs come from templates held as data
// (platform::dialog_template) by the module handle passed to CreateDialogParamW. Controls:
// "Button" (check boxes; BM_CLICK toggles an auto check box and sends BN_CLICKED to its
// parent), "Static" (text) and "ComboBox" (an unsorted drop-down list; CB_SETCURSEL from code
// sends nothing, as on Windows). UTF-16 text is char16_t. Main thread only.

#include <cstddef>
#include <cstdint>
#include <span>

#include "portable_os/dialog_template.h"

#define PORTABLE_UI_API extern "C" __attribute__((visibility("default")))
#define CALLBACK
#define WINAPI

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPCCH = const char*;
using LPCWCH = const WCHAR*;
using LPBOOL = BOOL*;

// The same incomplete struct the host's window_handle points to, as on Windows.
struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;

// A module as the portable window system sees it: the dialog templates it holds.
struct HINSTANCE__ {
    std::span<const platform::dialog_template* const> dialogs;
};
using HINSTANCE = HINSTANCE__*;

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

constexpr WORD LOWORD(ULONG_PTR value) noexcept
{
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(ULONG_PTR value) noexcept
{
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) noexcept
{
    return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
inline LPWSTR MAKEINTRESOURCEW(WORD id) noexcept
{
    return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) noexcept
{
    return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

// Messages.
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;

// Notifications in WM_COMMAND's high word.
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD CBN_SELCHANGE = 1;

inline constexpr LRESULT CB_ERR = -1;
inline constexpr UINT BST_UNCHECKED = 0;
inline constexpr UINT BST_CHECKED = 1;

// Styles.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD DS_SETFONT = 0x00000040;
inline constexpr DWORD BS_TYPEMASK = 0x0000000F;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x00000003;

// Window data indexes.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int DWLP_MSGRESULT = 0;

// GetWindow relations.
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_CHILD = 5;

// Text conversion.
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Error codes of GetLastError.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

PORTABLE_UI_API DWORD GetLastError();
PORTABLE_UI_API void SetLastError(DWORD error);

// Converts between UTF-8 and UTF-16 as Windows does for CP_UTF8: a length of -1 includes the
// terminating zero; a zero output size asks for the size; without the ..._ERR_INVALID_CHARS
// flag each invalid sequence becomes U+FFFD, with it the call fails.
PORTABLE_UI_API int MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH text, int length, LPWSTR out, int out_units);
PORTABLE_UI_API int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWCH text, int length, LPSTR out, int out_bytes,
    LPCCH default_char, LPBOOL used_default_char);

// Windows. Only the classes "Button", "Static" and "ComboBox" exist, and dialogs.
PORTABLE_UI_API HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR text, DWORD style, int x, int y,
    int width, int height, HWND parent, HMENU id, HINSTANCE module, void* param);
PORTABLE_UI_API HWND CreateDialogParamW(
    HINSTANCE module, LPCWSTR template_name, HWND parent, DLGPROC procedure, LPARAM init_param);
PORTABLE_UI_API BOOL DestroyWindow(HWND window);
PORTABLE_UI_API BOOL IsWindow(HWND window);
PORTABLE_UI_API HWND GetParent(HWND window);
PORTABLE_UI_API HWND GetWindow(HWND window, UINT relation);
PORTABLE_UI_API int GetClassNameW(HWND window, LPWSTR out, int out_units);
PORTABLE_UI_API int GetWindowTextW(HWND window, LPWSTR out, int out_units);
PORTABLE_UI_API LONG_PTR GetWindowLongPtrW(HWND window, int index);
PORTABLE_UI_API LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
PORTABLE_UI_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The keyboard focus: one window or none. A dialog whose procedure answers WM_INITDIALOG with a
// non-zero value gets it on its first control with WS_TABSTOP, as from Windows' dialog manager;
// an answer of zero leaves it where it was. No focus messages are sent.
PORTABLE_UI_API HWND GetFocus();
PORTABLE_UI_API HWND SetFocus(HWND window);

// Dialog helpers, each one message to a control.
PORTABLE_UI_API HWND GetDlgItem(HWND dialog, int id);
PORTABLE_UI_API int GetDlgCtrlID(HWND window);
PORTABLE_UI_API LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
PORTABLE_UI_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
PORTABLE_UI_API UINT IsDlgButtonChecked(HWND dialog, int id);
PORTABLE_UI_API BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
PORTABLE_UI_API UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int out_units);
