/*
 * Turns the program's arguments into a command_line and works out the default places of the
 * profile and the module. parse() goes through the arguments once, left to right, and stops at the
 * first error. It doesn't fill in defaults: an option that was not given stays empty, and the two
 * default functions are separate calls that throw when the system gives no answer.
 */
#include "session/command_line.h"
#include "text/utf8_path.h"
#include "text/windows_error.h"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

std::optional<command_line> command_line::parse(const std::vector<std::string>& args, std::string& error)
{
    command_line result;
    bool options_ended = false;
    bool script_seen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and falls through to the script. After "--", so
        // does an argument such as "-x".
        if (!options_ended && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                options_ended = true;
                continue;
            }
            // Parsing goes on after the help flag, so a later bad argument still gives an error.
            if (arg == "--help" || arg == "-h") {
                result.help = true;
                continue;
            }
            if (arg == "--repair") {
                result.repair = true;
                continue;
            }
            if (arg == "--read-only") {
                result.read_only = true;
                continue;
            }
            std::optional<std::filesystem::path>* target = nullptr;
            std::string name = arg;
            std::optional<std::string> value;
            // Both "--profile=DIR" and "--profile DIR" are taken. The split is at the first "=",
            // so "--profile=a=b" names the folder "a=b".
            if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
            if (name == "--profile")
                target = &result.profile_folder;
            else if (name == "--module")
                target = &result.module_path;
            // Flags match only as whole arguments above, so "--repair=1" ends here as unknown
            // option --repair.
            if (!target) {
                error = "unknown option " + name;
                return std::nullopt;
            }
            if (!value) {
                if (i + 1 == args.size()) {
                    error = name + " needs a value";
                    return std::nullopt;
                }
                // The next argument is taken whatever it looks like, and ++i keeps the loop from
                // reading it again: "--profile --repair" names a folder "--repair". An option
                // given twice keeps its last value.
                value = args[++i];
            }
            if (value->empty()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            *target = path_from_utf8(*value);
            continue;
        }
        // A separate flag is needed because "-" leaves result.script empty yet counts as the one
        // script.
        if (script_seen) {
            error = "only one script can run at a time";
            return std::nullopt;
        }
        script_seen = true;
        if (arg != "-")
            result.script = path_from_utf8(arg);
    }
    return result;
}

std::filesystem::path command_line::default_profile_folder()
{
#ifdef _WIN32
    // The wide form keeps characters that the process's code page cannot hold.
    const wchar_t* app_data = _wgetenv(L"APPDATA");
    if (!app_data || !*app_data)
        throw std::runtime_error("APPDATA is not set; name a profile with --profile DIR");
    return std::filesystem::path(app_data) / L"tunetrail-player";
#else
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    // The XDG rules ignore a relative value.
    if (config_home && config_home[0] == '/')
        return std::filesystem::path(config_home) / "tunetrail-player";
    // Reached when XDG_CONFIG_HOME is unset, empty or relative.
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME is set; name a profile with --profile DIR");
    return std::filesystem::path(home) / ".config" / "tunetrail-player";
#endif
}

std::filesystem::path command_line::default_module_path()
{
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw std::runtime_error("cannot find the program's own file: " + windows_error::last());
        // A path that doesn't fit is cut and its length reported as the full buffer size, so only
        // a smaller length is a whole path. The buffer then doubles, from 260 to 520 units and on.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path() / L"tunetrail.dll";
#else
    std::error_code error;
    // The link leads to the running program's file, so the module is found whatever the working
    // directory is or however the program was started.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot find the program's own file: " + error.message());
    return self.parent_path() / "libtunetrail.so";
#endif
}
