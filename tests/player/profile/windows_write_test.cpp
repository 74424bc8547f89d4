// A full disk on Windows, through the one call that writes the player's files: this program
// links its own windows_write::write_all in place of the player's, which writes what the disk
// has room for and then fails as a full disk does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "profile/atomic_file.h"
#include "profile/windows_write.h"
#include "scratch_folder.h"
#include "text/windows_error.h"

namespace {

// Bytes the disk still takes; none set: as many as the real disk does.
std::optional<std::size_t> g_room;

} // namespace

DWORD windows_write::write_all(HANDLE file, std::string_view bytes)
{
    const std::size_t fits = g_room ? std::min(*g_room, bytes.size()) : bytes.size();
    DWORD written = 0;
    if (fits > 0 && (!WriteFile(file, bytes.data(), static_cast<DWORD>(fits), &written, nullptr) || written != fits))
        return GetLastError();
    if (g_room)
        *g_room -= fits;
    return fits < bytes.size() ? ERROR_DISK_FULL : 0;
}

namespace {

TEST(windows_write, a_full_disk_is_reported_as_one_and_leaves_the_old_file)
{
    const std::pair<const char*, std::function<void(const std::filesystem::path&, const std::string&)>> writers[] = {
        {"the profile's save", [](const auto& target, const auto& bytes) { atomic_file::replace(target, bytes); }},
        {"an export",
            [](const auto& target, const auto& bytes) { atomic_file::replace_user_file(target, bytes, "list.m3u"); }},
    };
    for (const auto& [writer, write] : writers) {
        scratch_folder folder;
        folder.write("list.m3u", "the old list\n");
        g_room = 1000;
        std::string reason;
        try {
            write(folder.path() / "list.m3u", std::string(64 * 1024, 'x'));
        } catch (const path_error& e) {
            reason = e.reason();
        }
        g_room.reset();
        EXPECT_EQ(reason, "write: " + windows_error::text(ERROR_DISK_FULL)) << writer;
        EXPECT_TRUE(reason.ends_with(" (error 112)")) << writer << ": " << reason;
        // (Not EXPECT_EQ: a write that went through would print 64 KiB.)
        EXPECT_TRUE(folder.read("list.m3u") == "the old list\n") << writer;
        // The temporary the write began is gone with it.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename(), "list.m3u") << writer;
    }
}

} // namespace
