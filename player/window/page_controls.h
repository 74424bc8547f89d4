#pragma once

#include <string>
#include <string_view>

// The Tunetrail preferences page as the player knows it, from its dialog template 101: the
// controls the player drives and reads, and what the count says. The one place on the host's
// side that names them; the preferences tests hold it against the component's template.
namespace page_controls {

// The drop-down list of playlists, and the text that counts the device plays waiting.
inline constexpr int target_list = 1005;
inline constexpr int count_text = 1000;
// The id a template gives a control it never addresses (the list's label).
inline constexpr int unaddressed = 0xFFFF;

// A check box, with the word a session script names it by.
struct check_box {
    const char* name;
    int id;
};
inline constexpr check_box manage = {"manage", 1007};
inline constexpr check_box add = {"add", 1009};
inline constexpr check_box remove = {"remove", 1012};
inline constexpr check_box scrobble = {"scrobble", 1001};
// In the page's order, top to bottom.
inline constexpr check_box check_boxes[] = {manage, add, remove, scrobble};

// The count's text after the number.
inline constexpr std::string_view count_suffix = " tracks scrobbled.";

// The check boxes' ids or names, in the page's order, joined by `separator`, and by
// `last_separator` before the last: "1007, 1009, 1012 and 1001", "manage|add|remove|scrobble".
std::string check_box_ids(std::string_view separator, std::string_view last_separator);
std::string check_box_names(std::string_view separator);

} // namespace page_controls
