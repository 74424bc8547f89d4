// Reading the component's settings back out of its configuration records, as a host can.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config_bytes.h"
#include "profile/stored_settings.h"

namespace {

using namespace config_bytes;

// Decodes configuration bytes and compares the settings, written as one short string, with the
// expected one. The order is manage, target playlist, then add, remove and scrobble together:
// "1|R|110" means managing playlist R with add and remove on. A failed decode gives "none", and
// its reason is compared separately. The input is built record by record, so that each row can
// reorder, omit or cut them.
std::string describe(const std::optional<stored_settings>& s)
{
    if (!s)
        return "none";
    auto b = [](bool v) { return v ? "1" : "0"; };
    return std::string(b(s->manage_enabled)) + "|" + s->target_playlist + "|" + b(s->add_played) + b(s->remove_played)
        + b(s->ipod_scrobble);
}

TEST(stored_settings, decodes_the_five_records)
{
    // A whole record under a key that is no setting. The decoder has to step over its payload by
    // the stored length to find the record after it.
    const std::vector<std::uint8_t> other_key =
        record({0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}, {1, 2, 3});
    struct row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string expected;
        std::string error;
    };
    // The target playlist is looked for first and manage_enabled next, which decides the message
    // when several records are missing. An empty playlist name is valid, but an empty boolean is
    // an error.
    const row rows[] = {
        {"defaults", settings(false, "", false, false, false), "0||000", ""},
        {"each switch on its own", settings(true, "R", false, false, false), "1|R|000", ""},
        {"add", settings(false, "", true, false, false), "0||100", ""},
        {"remove", settings(false, "", false, true, false), "0||010", ""},
        {"scrobble", settings(false, "", false, false, true), "0||001", ""},
        {"UTF-8 name",
            settings(true,
                "R\xC3\xA9"
                "cent",
                true, true, false),
            "1|R\xC3\xA9"
            "cent|110",
            ""},
        {"other order, other keys between",
            join({record(manage_enabled, flag(true)), other_key, record(target_playlist, text("X")),
                record(add_played, flag(false)), record(remove_played, flag(true)),
                record(ipod_scrobble, flag(false))}),
            "1|X|010", ""},
        {"any non-zero byte is true, and only the first byte counts",
            join({record(manage_enabled, {2}), record(add_played, {0, 1}), record(remove_played, {1, 0}),
                record(ipod_scrobble, {0xFF}), record(target_playlist, {})}),
            "1||011", ""},
        {"fewer than 16 bytes at the end are no record",
            [] {
                auto b = settings(false, "", false, false, false);
                // A key takes 16 bytes, so 15 can't begin a record and are ignored.
                b.insert(b.end(), 15, 0xAB);
                return b;
            }(),
            "0||000", ""},
        {"empty", {}, "none", "the configuration holds no record of target_playlist"},
        {"no manage record",
            join({record(target_playlist, text("")), record(add_played, flag(true)), record(remove_played, flag(true)),
                record(ipod_scrobble, flag(true))}),
            "none", "the configuration holds no record of manage_enabled"},
        {"empty boolean", join({record(manage_enabled, {}), record(target_playlist, text(""))}), "none",
            "the record of manage_enabled is empty"},
        {"payload cut short",
            [] {
                auto b = record(target_playlist, text("Recent"));
                // One byte less than the stored length promises.
                b.resize(b.size() - 1);
                return b;
            }(),
            "none", "the configuration ends inside a record's payload"},
        {"length cut short",
            [] {
                auto b = record(target_playlist, text("Recent"));
                // Leaves the 16 bytes of the key and two bytes of the length.
                b.resize(18);
                return b;
            }(),
            "none", "the configuration ends inside a record's length"},
    };
    for (const row& r : rows) {
        // Starts empty for each row, so a successful decode must leave it empty.
        std::string error;
        EXPECT_EQ(describe(stored_settings::decode(r.bytes, error)), r.expected) << r.what;
        EXPECT_EQ(error, r.error) << r.what;
    }
}

} // namespace
