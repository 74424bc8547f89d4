#pragma once

#include "portable_os/dialog_template.h"

// Dialog template 101 of the preferences page, as data. tunetrail.rc holds the same template
// for Windows; a Windows test compares the dialog built from the resource with this table.
namespace pref_dialog {

inline constexpr int template_id = 101;

// The controls the page reads and writes.
inline constexpr int target_list = 1005;
inline constexpr int manage_check = 1007;
inline constexpr int add_check = 1009;
inline constexpr int remove_check = 1012;
inline constexpr int scrobble_check = 1001;
inline constexpr int count_text = 1000;
// The id of a control the page never addresses (the list's label).
inline constexpr int unaddressed = 0xFFFF;

// One control a row, in the order and with the numbers of the .rc: kept as written.
// clang-format off
inline constexpr platform::dialog_control controls[] = {
    {target_list, platform::control_class::combo_box, u"", 67, 52, 170, 40, 0x50010203, 0},
    {manage_check, platform::control_class::button, u"Enable manage playlist by this component.", 19, 26, 144, 13, 0x50010003, 0},
    {unaddressed, platform::control_class::static_text, u"Target playlist", 19, 55, 43, 8, 0x50020000, 0},
    {add_check, platform::control_class::button, u"Add played songs to target playlist.", 20, 82, 121, 9, 0x50010003, 0},
    {remove_check, platform::control_class::button, u"Remove played songs from target playlist(before adding).", 20, 106, 187, 15,
        0x50010003, 0},
    {scrobble_check, platform::control_class::button, u"Enable iPod Scrobble (requires foo_dop)", 20, 133, 137, 14, 0x50010003, 0},
    {count_text, platform::control_class::static_text, u"0 tracks scrrobbled.", 41, 151, 192, 8, 0x50020000, 0},
};

inline constexpr platform::dialog_template dialog = {
    template_id, 0, 0x5008084C, 0, 0, 0, 266, 234, 8, u"Ms Shell Dlg", controls,
};
// clang-format on

} // namespace pref_dialog
