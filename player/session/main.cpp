// tunetrail-player: the stand-in host as a program. It runs a session script against the
// component module, keeping the library, the playlists and the configuration in a profile.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "profile/profile_lock.h"
#include "session/command_line.h"
#include "session/console_streams.h"
#include "text/quoted_text.h"
#include "text/utf8_path.h"
#include "session/session.h"
#include "session/script_reader.h"
#include "session/stop_signals.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

// The arguments after the program's name, in UTF-8. On Windows they are taken from the wide
// command line, since the narrow one loses every character outside the ANSI code page.
std::vector<std::string> utf8_arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
{
    std::vector<std::string> args;
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i)
        args.push_back(path_to_utf8(std::filesystem::path(wide[i])));
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
#endif
    return args;
}

int run(const command_line& options)
{
    session::options setup;
    setup.profile_folder = options.profile_folder ? *options.profile_folder : command_line::default_profile_folder();
    setup.module_path = path_to_utf8(options.module_path ? *options.module_path : command_line::default_module_path());
    setup.damaged = options.repair ? profile::damage_policy::repair : profile::damage_policy::refuse;
    setup.host_ends_with_process = true;
#ifdef _WIN32
    setup.err_is_terminal = _isatty(_fileno(stderr)) != 0;
#else
    setup.err_is_terminal = isatty(STDERR_FILENO) != 0;
#endif

    const std::filesystem::path* path = options.script ? &*options.script : nullptr;
    const std::string shown = path ? path_to_utf8(*path) : "standard input";
    setup.script_label = shown;
    const auto cannot_read = [&](const std::string& reason) {
        std::cerr << "tunetrail-player: " << path_message(shown, "cannot read the script: " + reason) << '\n';
        return 1;
    };
    // A folder for a script is refused before the profile is touched.
    std::error_code ignored;
    if (path && std::filesystem::is_directory(*path, ignored))
        return cannot_read("a folder, not a file");
    // The lock comes before the script is opened or read: a second player on this profile is
    // refused at once, whatever its script waits for.
    // A profile opened read-only is not locked: another player may hold it.
    std::unique_ptr<profile_lock> lock;
    setup.read_only = options.read_only;
    try {
        if (!setup.read_only)
            lock = std::make_unique<profile_lock>(setup.profile_folder);
    } catch (const profile_lock::unwritable& e) {
        setup.read_only = true;
        setup.read_only_because = printable_message(e);
    } catch (const std::exception& e) {
        std::cerr << "tunetrail-player: " << printable_message(e) << '\n';
        return 1;
    }
    // Until the handlers are in, a signal ends the player as it ends any program: nothing has
    // been loaded or changed. (A script that is a named pipe waits in its open for a writer.)
    std::string reason;
    const std::unique_ptr<script_reader::source> source = script_reader::open_script(path, &reason);
    stop_signals::install();
    if (!source)
        return cannot_read(reason);
    setup.script_failure = [&source] { return source->failure(); };
    std::istream script(source.get());
    session player(setup, std::cout, std::cerr);
    player.stop_on(stop_signals::taken);
    const int status = player.run(script, std::move(lock));
    // A signal that came after the last line (while the session quit, saved and let go of the
    // lock) changes nothing but the status.
    if (const int late = stop_signals::taken(); late != 0 && status < 128) {
        std::cerr << "tunetrail-player: " << stop_signals::name(late) << " after the last line\n";
        return 128 + late;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    // A reader that goes away (`| head -1`) must not kill the player before it saves the profile;
    // the failed write is seen on the stream instead.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    console_streams::attach();
    std::string error;
    const std::optional<command_line> options = command_line::parse(utf8_arguments(argc, argv), error);
    if (!options) {
        std::cerr << "tunetrail-player: " << error << '\n' << command_line::usage << '\n';
        return 2;
    }
    if (options->help) {
        std::cout << command_line::usage << '\n';
        return 0;
    }
    try {
        return run(*options);
    } catch (const std::exception& e) {
        std::cerr << "tunetrail-player: " << printable_message(e) << '\n';
        return 1;
    }
}
