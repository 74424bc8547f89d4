#pragma once

#include <filesystem>
#include <memory>
#include <streambuf>
#include <string>

namespace script_reader {

// What the session reads its script from: a stream buffer whose failed read keeps its reason.
class source : public std::streambuf {
public:
    // Why the latest read failed, in the system's words; empty while none has.
    const std::string& failure() const noexcept { return m_failure; }

protected:
    // Keeps `reason`, then throws, which istream turns into its bad state.
    [[noreturn]] void read_failed(std::string reason);

private:
    std::string m_failure;
};

// The script: standard input when `path` is null, else the file at `path`. A read returns the
// end of input as soon as a stop signal is taken (see stop_signals.h), also one that is waiting
// for a terminal or a pipe. Read errors reach the stream as its bad state. Null when the file
// cannot be opened, with why in `*reason` when it is given.
std::unique_ptr<source> open_script(const std::filesystem::path* path, std::string* reason = nullptr);

} // namespace script_reader
