#pragma once

#include <filesystem>
#include <memory>
#include <streambuf>

namespace script_reader {

// The script: standard input when `path` is null, else the file at `path`. A read returns the
// end of input as soon as a stop signal is taken (see stop_signals.h), also one that is waiting
// for a terminal or a pipe. Read errors reach the stream as its bad state. Null when the file
// cannot be opened.
std::unique_ptr<std::streambuf> open_script(const std::filesystem::path* path);

} // namespace script_reader
