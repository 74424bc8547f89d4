#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The DLLs a Windows module names in its import table, read from the file's bytes: what must be
// found for the module to load. Windows reports a missing one only as "module not found", the
// same as a missing module.
namespace module_imports {

// The names in the import table of the PE image `image` (32- or 64-bit), in its order; nullopt
// when the bytes are not a PE image or a field points outside them.
std::optional<std::vector<std::string>> imported_names(std::string_view image);

} // namespace module_imports
