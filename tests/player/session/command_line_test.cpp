// The arguments of tunetrail-player and where it looks by default.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "session/command_line.h"
#include "text/utf8_path.h"

namespace {

// Options may stand before or after the script, and a value may follow its option as the next
// argument or after an equals sign. A lone "-" is accepted but leaves script empty, just as no
// arguments do.
TEST(command_line, parses_options_and_the_script)
{
    // An expected nullopt means the parser must leave that path unset, which differs from an empty
    // path.
    struct row {
        std::vector<std::string> args;
        std::optional<std::string> profile;
        std::optional<std::string> module;
        std::optional<std::string> script;
        bool help;
    };
    // After "--" an argument is a script even if it looks like an option, so {"--", "--profile"}
    // gives the script "--profile" and no profile. The non-ASCII literal is split because a hex
    // escape takes every hex digit after it: unsplit, the f of "file" would join \xB6.
    const row rows[] = {
        {{}, std::nullopt, std::nullopt, std::nullopt, false},
        {{"-"}, std::nullopt, std::nullopt, std::nullopt, false},
        {{"one.tt"}, std::nullopt, std::nullopt, "one.tt", false},
        {{"--profile", "p", "one.tt"}, "p", std::nullopt, "one.tt", false},
        {{"one.tt", "--profile", "p"}, "p", std::nullopt, "one.tt", false},
        {{"--profile=p", "--module=m.so"}, "p", "m.so", std::nullopt, false},
        {{"--module", "m.so", "-"}, std::nullopt, "m.so", std::nullopt, false},
        {{"--", "--profile"}, std::nullopt, std::nullopt, "--profile", false},
        {{"--help"}, std::nullopt, std::nullopt, std::nullopt, true},
        {{"--profile",
             "Pr\xC3\xB6"
             "file"},
            "Pr\xC3\xB6"
            "file",
            std::nullopt, std::nullopt, false},
    };
    for (const row& r : rows) {
        std::string error;
        const std::optional<command_line> parsed = command_line::parse(r.args, error);
        // Fatal, unlike the checks below, because they dereference parsed.
        ASSERT_TRUE(parsed.has_value()) << ::testing::PrintToString(r.args) << ": " << error;
        // Compares as UTF-8 text, since a path's native characters are wide on Windows, and keeps
        // an unset path apart from an empty one.
        auto text = [](const std::optional<std::filesystem::path>& p) {
            return p ? std::optional<std::string>(path_to_utf8(*p)) : std::nullopt;
        };
        EXPECT_EQ(text(parsed->profile_folder), r.profile) << ::testing::PrintToString(r.args);
        EXPECT_EQ(text(parsed->module_path), r.module) << ::testing::PrintToString(r.args);
        EXPECT_EQ(text(parsed->script), r.script) << ::testing::PrintToString(r.args);
        EXPECT_EQ(parsed->help, r.help) << ::testing::PrintToString(r.args);
    }
}

// Both flags are off unless given, work on either side of the script, and after "--" are no longer
// flags but a script's name.
TEST(command_line, repair_and_read_only_are_asked_for_by_their_flags_only)
{
    struct row {
        std::vector<std::string> args;
        bool repair;
        bool read_only;
    };
    const row rows[] = {
        {{"one.tt"}, false, false},
        {{"--repair"}, true, false},
        {{"--profile", "p", "--repair", "one.tt"}, true, false},
        {{"one.tt", "--repair"}, true, false},
        {{"--", "--repair"}, false, false},
        {{"--read-only", "one.tt"}, false, true},
        {{"--profile", "p", "--read-only"}, false, true},
        {{"--", "--read-only"}, false, false},
    };
    for (const row& r : rows) {
        std::string error;
        const std::optional<command_line> parsed = command_line::parse(r.args, error);
        ASSERT_TRUE(parsed.has_value()) << ::testing::PrintToString(r.args) << ": " << error;
        EXPECT_EQ(parsed->repair, r.repair) << ::testing::PrintToString(r.args);
        EXPECT_EQ(parsed->read_only, r.read_only) << ::testing::PrintToString(r.args);
    }
}

// The message is compared whole, so a change of its wording must be made here too.
TEST(command_line, refuses_what_it_cannot_run)
{
    struct row {
        std::vector<std::string> args;
        std::string error;
    };
    // "--profile=" with nothing after it counts as a missing value. "-" counts as a script here
    // although a successful parse leaves script empty for it, so an empty script alone does not
    // show that none was given.
    const row rows[] = {
        {{"--profile"}, "--profile needs a value"},
        {{"--profile="}, "--profile needs a value"},
        {{"--module"}, "--module needs a value"},
        {{"--verbose"}, "unknown option --verbose"},
        {{"-x"}, "unknown option -x"},
        {{"a.tt", "b.tt"}, "only one script can run at a time"},
        {{"-", "b.tt"}, "only one script can run at a time"},
    };
    for (const row& r : rows) {
        std::string error;
        EXPECT_FALSE(command_line::parse(r.args, error).has_value()) << ::testing::PrintToString(r.args);
        EXPECT_EQ(error, r.error) << ::testing::PrintToString(r.args);
    }
}

TEST(command_line, default_module_sits_beside_the_program)
{
    const std::filesystem::path module = command_line::default_module_path();
#ifdef _WIN32
    EXPECT_EQ(module.filename(), "tunetrail.dll");
#else
    EXPECT_EQ(module.filename(), "libtunetrail.so");
#endif
    // The test program is built into the same folder as the module.
    EXPECT_TRUE(std::filesystem::exists(module)) << path_to_utf8(module);
}

#ifndef _WIN32
// Sets an environment variable for one test and puts the old value back.
class scoped_environment {
public:
    // Keeps the name's pointer without copying it, so the name must outlive this object; the
    // callers pass literals. A null value unsets the variable, which is not the same as setting it
    // to "".
    scoped_environment(const char* name, const char* value) : m_name(name)
    {
        // Copied before the change below, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~scoped_environment()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty if the variable was not set before, so that the destructor unsets it rather than
    // leaving it as "".
    std::optional<std::string> m_old;
};

TEST(command_line, default_profile_follows_the_xdg_rules)
{
    struct row {
        const char* config_home;
        const char* home;
        // nullopt where no folder can be found and the call must throw.
        std::optional<std::string> folder;
    };
    const row rows[] = {
        {"/xdg", "/home/u", "/xdg/tunetrail-player"},
        {nullptr, "/home/u", "/home/u/.config/tunetrail-player"},
        {"", "/home/u", "/home/u/.config/tunetrail-player"},
        // The XDG rules ignore a relative XDG_CONFIG_HOME.
        {"relative", "/home/u", "/home/u/.config/tunetrail-player"},
        {nullptr, nullptr, std::nullopt},
    };
    for (const row& r : rows) {
        // Both variables are replaced in every row, so the machine's own values never reach the
        // check, and both are put back at the end of each pass.
        scoped_environment config_home("XDG_CONFIG_HOME", r.config_home);
        scoped_environment home("HOME", r.home);
        if (r.folder)
            EXPECT_EQ(command_line::default_profile_folder().string(), *r.folder);
        else
            EXPECT_THROW(command_line::default_profile_folder(), std::runtime_error);
    }
}
#else
TEST(command_line, default_profile_is_under_app_data)
{
    const wchar_t* app_data = _wgetenv(L"APPDATA");
    // Fatal, because a path cannot be built from a null pointer below.
    ASSERT_NE(app_data, nullptr);
    EXPECT_EQ(command_line::default_profile_folder(), std::filesystem::path(app_data) / L"tunetrail-player");
}
#endif

} // namespace
