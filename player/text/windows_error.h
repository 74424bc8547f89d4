#pragma once

#include <string>

// A Windows error code as the player prints it: what failed in words, in English where the
// system has English texts (else in its own language), then the number, as in "The system cannot
// find the path specified. (error 3)". Every Windows error the player reports passes through here.
// Elsewhere the codes are the portable window system's, which has no texts: "error 3".
namespace windows_error {

std::string text(unsigned long code);

// text(GetLastError()).
std::string last();

} // namespace windows_error
