#pragma once

#include <optional>
#include <string>
#include <string_view>

// The file names Windows refuses, or takes as something else than a file of that name: a
// device (CON, NUL, COM1, COM¹, ... with any extension, in any case) is opened instead of a
// file, a dot or a space at a name's end is dropped, a colon names a stream of another file,
// <>"|?* and control characters are refused, and a name over 255 characters is reported as not
// found. A pure function, so that it is tested everywhere; only the Windows build applies it.
namespace windows_names {

// Why Windows would refuse `utf8_path`, or take it for another file, as a sentence naming the
// component at fault; nullopt when it is a plain file name on Windows. A drive ("C:"), a UNC
// share ("\\server\share") and the "\\?\" prefix are accepted before the first component.
// Past "\\?\" Windows itself no longer drops an end's dot or refuses a device's name, so the
// same names are refused there, and "/", "." and ".." too, which it takes as they stand. A
// "\\.\" path (a device's) is refused, and so is a path that is not UTF-8 (the player's paths
// are UTF-8) or is empty.
std::optional<std::string> refusal(std::string_view utf8_path);

// `path` without the "\\?\" prefix where the name is the same without it: "\\?\C:\a" is
// "C:\a", "\\?\UNC\server\share\a" is "\\server\share\a"; any other path as it is. For a
// path that refusal() passes, both forms name the same file.
std::string plain_form(std::string_view path);

// The full path `absolute` ("C:\\...", "\\\\server\\share\\...") in the form Windows' file calls
// take past MAX_PATH (260 units): "\\\\?\\" before it, "\\\\?\\UNC\\" for a share, backslashes
// only, and "." and ".." resolved, since the system reads such a path as it stands. A path in
// that form already, or any other, is returned as it is.
std::string long_form(std::string_view absolute);

} // namespace windows_names
