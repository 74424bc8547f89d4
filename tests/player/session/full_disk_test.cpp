// A full disk on Windows: the export and the profile's save each say so in the system's words,
// with its number, and leave the old file as it was. The disk is filled through this program's
// own write call (tests/support/full_disk.h).
#include "session_fixture.h"

#include "full_disk.h"

namespace {

using namespace session_tests;

// The disk's room for one run, whatever the run throws.
class full_disk_test : public session_test {
protected:
    outcome run_on_full_disk(const std::string& script, std::size_t room)
    {
        full_disk::room = room;
        const outcome result = run(script);
        full_disk::room.reset();
        return result;
    }
};

const std::string disk_full = "write: Disk full. (error 112)";

TEST_F(full_disk_test, an_export_says_the_disk_is_full_and_leaves_the_old_file)
{
    folder.write("night.m3u", "the old list\n");
    const std::string night = (folder.path() / "night.m3u").generic_string();
    const outcome result = run_on_full_disk("track a TITLE=" + std::string(3000, 't')
            + " length=1\nplaylist new P\nplaylist add P a\nexport P \"" + night + "\"\n",
        1000);
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), "4: export: " + night + ": " + disk_full + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(folder.read("night.m3u"), "the old list\n");
    // The temporary the export began is gone with it.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_TRUE(entry.path().filename() == "night.m3u" || entry.path().filename() == "profile") << entry.path();
}

TEST_F(full_disk_test, a_save_says_the_disk_is_full_and_leaves_the_old_profile)
{
    ASSERT_EQ(run("track a length=1\n").status, 0);
    const auto before = snapshot();
    const outcome result = run_on_full_disk("track b TITLE=" + std::string(3000, 't') + " length=1\n", 100);
    EXPECT_NE(result.err.find(disk_full), std::string::npos) << result.err;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(snapshot(), before);
}

} // namespace
