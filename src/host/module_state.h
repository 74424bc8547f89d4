#pragma once

#include <string>

// The module's file name from the host's latest set library path; empty before the first.
const std::string& module_file_name() noexcept;
