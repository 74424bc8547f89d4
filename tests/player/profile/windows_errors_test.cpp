// The profile's file steps on Windows report the system's own error, in its words and with its
// number, not the C library's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <windows.h>

#include "profile/atomic_file.h"
#include "scratch_folder.h"
#include "text/windows_error.h"

namespace {

TEST(windows_errors, a_file_another_program_holds_is_not_removed_and_says_why)
{
    scratch_folder folder;
    folder.write("save.commit", "held");
    const std::filesystem::path path = folder.path() / "save.commit";
    // Held without FILE_SHARE_DELETE, as a virus scanner or a backup may hold it.
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string reason;
    try {
        atomic_file::remove_durably(path);
    } catch (const path_error& e) {
        reason = e.reason();
    }
    CloseHandle(held);
    EXPECT_EQ(reason, "remove: " + windows_error::text(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(folder.exists("save.commit"));
    // Nothing there is no failure.
    atomic_file::remove_durably(path);
    EXPECT_NO_THROW(atomic_file::remove_durably(path));
    EXPECT_FALSE(folder.exists("save.commit"));
}

} // namespace
