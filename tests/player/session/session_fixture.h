#pragma once

// What the session tests share: sessions run in this process through the interpreter, against
// the real module file, each test in a profile folder of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config_bytes.h"
#include "module_file.h"
#include "scratch_folder.h"
#include "session/session.h"
#include "text/utf8_path.h"

namespace session_tests {

using namespace std::string_literals;

struct outcome {
    std::string out;
    std::string err;
    int status;
};

// Four library tracks with the five tags the device matching compares.
const std::string library = R"(track a TITLE=A ARTIST=X ALBUM=Y TRACKNUMBER=1 DISCNUMBER=1 length=200
track b TITLE=B ARTIST=X ALBUM=Y TRACKNUMBER=2 DISCNUMBER=1 length=180
track d1 TITLE=D1 ARTIST=X ALBUM=Y TRACKNUMBER=3 DISCNUMBER=1 length=100
track d2 TITLE=D2 ARTIST=X ALBUM=Y TRACKNUMBER=4 DISCNUMBER=1 length=100
playlist new Recent
)";

const std::vector<std::uint8_t> managing_recent = config_bytes::settings(true, "Recent", true, true, true);

class session_test : public ::testing::Test {
protected:
    outcome run(const std::string& script, const std::string& module = module_path())
    {
        std::istringstream in(script);
        std::ostringstream out;
        std::ostringstream err;
        session player({profile_folder(), module, damaged}, out, err);
        const int status = player.run(in);
        return {out.str(), err.str(), status};
    }

    std::filesystem::path profile_folder() const { return folder.path() / "profile"; }

    // Every file in the profile folder with its bytes.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(profile_folder())) {
            const std::string name = path_to_utf8(entry.path().filename());
            files[name] = folder.read("profile/" + name);
        }
        return files;
    }

    void store_config(const std::vector<std::uint8_t>& bytes)
    {
        std::filesystem::create_directories(profile_folder());
        folder.write("profile/config.bin", std::string(bytes.begin(), bytes.end()));
    }

    scratch_folder folder;
    profile::damage_policy damaged = profile::damage_policy::refuse;
};

struct session_case {
    const char* what;
    std::optional<std::vector<std::uint8_t>> config;
    std::string script;
    std::string out;
    std::string err;
    int status;
};

// Each case runs in a fresh profile, with the stored configuration it names.
class session_cases : public session_test {
protected:
    void check(const std::vector<session_case>& cases)
    {
        for (const session_case& c : cases) {
            std::filesystem::remove_all(profile_folder());
            if (c.config)
                store_config(*c.config);
            const outcome result = run(c.script);
            EXPECT_EQ(result.out, c.out) << c.what;
            EXPECT_EQ(result.err, c.err) << c.what;
            EXPECT_EQ(result.status, c.status) << c.what;
        }
    }
};

} // namespace session_tests
