// library.tsv's fields for what a scan reads: tags of any name, and the file's stamp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/profile.h"

namespace {

std::vector<profile_contents::track> read_back(const std::string& text, std::string& damage)
{
    profile_damage found;
    const auto tracks = profile::read_library(text, found);
    damage = found.empty() ? "" : "damaged";
    return tracks;
}

TEST(library_fields, any_tag_name_reads_back_and_one_holding_equals_is_a_field_of_its_own)
{
    struct row {
        std::string name;
        std::string field;
    };
    // TagLib hands over an ID3 TXXX description or an APEv2 key as the name, '=' and all.
    const row rows[] = {
        {"=gone", "=tag=\\=gone=v"},
        {"=size=5", "=tag=\\=size\\=5=v"},
        {"A=B", "=tag=A\\=B=v"},
        {"", "=tag==v"},
        {"back\\=slash", "=tag=back\\\\\\=slash=v"},
        {"tab\t=", "=tag=tab\\t\\==v"},
        {"PLAIN", "PLAIN=v"},
    };
    for (const row& r : rows) {
        const profile_contents::track track{
            "/m/a.mp3", track_tags({{r.name, {"v"}}, {"TITLE", {"x=y"}}}), 1.0, {}, false};
        const std::string text = profile::library_text({track});
        EXPECT_EQ(text, "/m/a.mp3\t1\t" + r.field + "\tTITLE=x=y\n") << r.name;
        std::string damage;
        const auto tracks = read_back(text, damage);
        EXPECT_EQ(damage, "") << r.name;
        ASSERT_EQ(tracks.size(), 1U) << r.name;
        EXPECT_EQ(tracks.front(), track) << r.name;
    }
    // A reader before this form took every field that begins with '=' for one of the scan's
    // and refused any other: the form is one of those it refuses, so it drops no tag unseen.
    for (const std::string bad : {"=tag=A", "=tag=A\\", "=tag=\\q=v"}) {
        std::string damage;
        EXPECT_TRUE(read_back("/m/a.mp3\t1\t" + bad + "\n", damage).empty()) << bad;
        EXPECT_EQ(damage, "damaged") << bad;
    }
}

TEST(library_fields, the_files_device_and_inode_come_with_the_stamp_and_older_stamps_read_as_before)
{
    profile_contents::track track{
        "/m/a.mp3", track_tags({}), 1.0, player_track::file_stamp{10, 20, 30, 2, 7, 99}, false};
    const std::string text = profile::library_text({track});
    EXPECT_EQ(text, "/m/a.mp3\t1\t=size=10\t=mtime=20\t=ctime=30\t=rules=2\t=dev=7\t=ino=99\n");
    std::string damage;
    EXPECT_EQ(read_back(text, damage), std::vector<profile_contents::track>{track});
    const std::string older = "/m/a.mp3\t1\t=size=10\t=mtime=20\t=ctime=30\t=rules=1\n";
    const auto tracks = read_back(older, damage);
    EXPECT_EQ(damage, "");
    ASSERT_EQ(tracks.size(), 1U);
    EXPECT_EQ(tracks.front().stamp, (player_track::file_stamp{10, 20, 30, 1, 0, 0}));
    for (const std::string bad :
        {"/m/a.mp3\t1\t=size=10\t=mtime=20\t=ctime=30\t=rules=1\t=dev=7\n", "/m/a.mp3\t1\t=dev=7\t=ino=99\n"}) {
        EXPECT_TRUE(read_back(bad, damage).empty()) << bad;
        EXPECT_EQ(damage, "damaged") << bad;
    }
}

} // namespace
