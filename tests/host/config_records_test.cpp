// The framing of stored settings: the five records the component writes, and how it reads
// back what a host's store hands it, malformed parts included.
#include "module_file.h"
#include "host/config_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/component_module.h"
#include "host/memory_streams.h"
#include "services/player_host.h"
#include "settings/settings.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// The keys as they lie in the store: Data1, Data2 and Data3 little-endian, then the eight bytes.
const bytes ipod_scrobble_key = {
    0x68, 0x8E, 0xAE, 0xFA, 0xBB, 0x17, 0x29, 0x49, 0xB5, 0xCD, 0xD6, 0xB0, 0x6F, 0xCF, 0x86, 0x10};
// Sixteen raw bytes compared as they stand. The first three fields are swapped but the last eight
// are not: 93 32 48 83 is the field 0x83483293, while 8D 66 21 EB BB 3A C2 47 is read in written
// order.
const bytes remove_played_key = {
    0x93, 0x32, 0x48, 0x83, 0x54, 0x7B, 0x1E, 0x44, 0x8D, 0x66, 0x21, 0xEB, 0xBB, 0x3A, 0xC2, 0x47};
const bytes add_played_key = {
    0x11, 0x16, 0x5F, 0xD6, 0x2E, 0x03, 0xA6, 0x41, 0x88, 0xBA, 0x7D, 0x3E, 0xB1, 0xD1, 0x79, 0xD9};
const bytes target_playlist_key = {
    0x2E, 0xCA, 0xEE, 0xBC, 0xC6, 0x98, 0x08, 0x4D, 0x87, 0x44, 0x26, 0xA3, 0x18, 0x52, 0x77, 0x8C};
const bytes manage_enabled_key = {
    0x68, 0xCE, 0xA2, 0x15, 0xC9, 0xF1, 0x17, 0x45, 0xBA, 0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91, 0xC3};
// Belongs to none of the five settings, so a reader must step over its record by the length alone.
const bytes unknown_key = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// Copies the characters without a terminating zero, so the length of a text record is the string's
// size. A non-ASCII character counts once per UTF-8 byte.
bytes text(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// Joins the parts in argument order with nothing between them; an empty part adds nothing. That
// lets a test build a record cut off at a chosen byte, such as a key followed by half a length
// field.
bytes concat(std::initializer_list<bytes> parts)
{
    bytes all;
    for (const bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Spells a length low byte first, whatever the byte order of the machine. Each cast keeps the low
// eight bits of the shifted value: 300 is 0x0000012C and gives 2C 01 00 00.
bytes le32(std::uint32_t n)
{
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
        static_cast<std::uint8_t>(n >> 24)};
}

// A record whose length field says `length`, whatever the payload that follows.
bytes record(const bytes& key, std::uint32_t length, const bytes& payload)
{
    return concat({key, le32(length), payload});
}

// The well-formed case: the length is taken from the payload, so the two cannot disagree. Tests
// that need a lying length call the three-argument overload.
bytes record(const bytes& key, const bytes& payload)
{
    return record(key, static_cast<std::uint32_t>(payload.size()), payload);
}

// A plain copy of the five settings, so a whole outcome can be compared at once. The members run
// in the reverse of the stored order, which matters when reading the brace lists below: the first
// value is manage, yet its record comes last.
struct settings_state {
    bool manage;
    std::string target;
    bool add;
    bool remove;
    bool scrobble;
    // Compares member by member, so one setting changed by mistake fails a case even if the
    // intended one is right.
    bool operator==(const settings_state&) const = default;
};

// Lets the test framework print both states in a failed comparison by setting name instead of as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const settings_state& s)
{
    return out << "{manage " << s.manage << ", target \"" << s.target << "\", add " << s.add << ", remove " << s.remove
               << ", scrobble " << s.scrobble << "}";
}

// Takes a snapshot of the live settings. The name is copied into its own string, so a later
// assignment to the setting cannot alter a result already taken.
settings_state current()
{
    return {manage_enabled.get(), std::string(target_playlist.view()), add_played.get(), remove_played.get(),
        ipod_scrobble.get()};
}

// Sets all five, so nothing from an earlier case survives. These are the settings linked into the
// test program, separate from those inside a module loaded from its file.
void assign(const settings_state& s)
{
    manage_enabled = s.manage;
    target_playlist = s.target;
    add_played = s.add;
    remove_played = s.remove;
    ipod_scrobble = s.scrobble;
}

// The five records as the component writes them, in the settings list's order.
bytes stored(const settings_state& s)
{
    // A switch is stored as one byte, 0x01 or 0x00, so its record takes 16 + 4 + 1 = 21 bytes.
    auto flag = [](bool b) { return bytes{static_cast<std::uint8_t>(b ? 0x01 : 0x00)}; };
    return concat({record(ipod_scrobble_key, flag(s.scrobble)), record(remove_played_key, flag(s.remove)),
        record(add_played_key, flag(s.add)), record(target_playlist_key, text(s.target)),
        record(manage_enabled_key, flag(s.manage))});
}

// What a fresh module is expected to hold. The fixture also uses it as a neutral state.
const settings_state defaults{false, "", false, false, false};

// The settings are globals that outlive a single test, so they are reset on both sides of each
// one: before, to give a known start, and after, to leave nothing for other tests in the same
// program.
class config_records_test : public ::testing::Test {
protected:
    void SetUp() override { assign(defaults); }
    void TearDown() override { assign(defaults); }

    // Serialises the live settings by walking the list from its front, the same entry point that
    // read_all uses. The order of the records is therefore the order of that list.
    bytes write_all()
    {
        memory_writer out;
        write_config_records(cfg_var::list_front(), out, abort);
        return out.data();
    }

    // Applies the records to the live settings in place. A setting without a usable record keeps
    // its value, so callers must assign a starting state first.
    void read_all(const bytes& data)
    {
        memory_reader in(data);
        read_config_records(cfg_var::list_front(), in, abort);
    }

    abort_callback_dummy abort;
};

TEST_F(config_records_test, writes_all_five_records_in_list_order_with_exact_bytes)
{
    // Checks twice on purpose. The literal bytes pin the format without help from the builders
    // above; the second comparison then shows that stored() builds the same bytes, which the
    // reading tests rely on.
    auto check = [&](const char* name, const settings_state& settings, const bytes& expected) {
        assign(settings);
        EXPECT_EQ(write_all(), expected) << name;
        EXPECT_EQ(write_all(), stored(settings)) << name;
    };
    // Five headers of 20 bytes and four switch bytes make 104 bytes. The empty name still gets a
    // record, with length 0 and no payload.
    check("defaults", defaults,
        {0x68, 0x8E, 0xAE, 0xFA, 0xBB, 0x17, 0x29, 0x49, 0xB5, 0xCD, 0xD6, 0xB0, 0x6F, 0xCF, 0x86, 0x10, 1, 0, 0, 0,
            0x00, 0x93, 0x32, 0x48, 0x83, 0x54, 0x7B, 0x1E, 0x44, 0x8D, 0x66, 0x21, 0xEB, 0xBB, 0x3A, 0xC2, 0x47, 1, 0,
            0, 0, 0x00, 0x11, 0x16, 0x5F, 0xD6, 0x2E, 0x03, 0xA6, 0x41, 0x88, 0xBA, 0x7D, 0x3E, 0xB1, 0xD1, 0x79, 0xD9,
            1, 0, 0, 0, 0x00, 0x2E, 0xCA, 0xEE, 0xBC, 0xC6, 0x98, 0x08, 0x4D, 0x87, 0x44, 0x26, 0xA3, 0x18, 0x52, 0x77,
            0x8C, 0, 0, 0, 0, 0x68, 0xCE, 0xA2, 0x15, 0xC9, 0xF1, 0x17, 0x45, 0xBA, 0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91,
            0xC3, 1, 0, 0, 0, 0x00});
    // The name has five characters but six bytes, since the last one takes C3 A9, so its length
    // field must say 6.
    check("every switch on and a name", {true, "abcd\xC3\xA9", true, true, true},
        {0x68, 0x8E, 0xAE, 0xFA, 0xBB, 0x17, 0x29, 0x49, 0xB5, 0xCD, 0xD6, 0xB0, 0x6F, 0xCF, 0x86, 0x10, 1, 0, 0, 0,
            0x01, 0x93, 0x32, 0x48, 0x83, 0x54, 0x7B, 0x1E, 0x44, 0x8D, 0x66, 0x21, 0xEB, 0xBB, 0x3A, 0xC2, 0x47, 1, 0,
            0, 0, 0x01, 0x11, 0x16, 0x5F, 0xD6, 0x2E, 0x03, 0xA6, 0x41, 0x88, 0xBA, 0x7D, 0x3E, 0xB1, 0xD1, 0x79, 0xD9,
            1, 0, 0, 0, 0x01, 0x2E, 0xCA, 0xEE, 0xBC, 0xC6, 0x98, 0x08, 0x4D, 0x87, 0x44, 0x26, 0xA3, 0x18, 0x52, 0x77,
            0x8C, 6, 0, 0, 0, 'a', 'b', 'c', 'd', 0xC3, 0xA9, 0x68, 0xCE, 0xA2, 0x15, 0xC9, 0xF1, 0x17, 0x45, 0xBA,
            0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91, 0xC3, 1, 0, 0, 0, 0x01});
    // A length above 255 needs the second length byte: 300 is 0x012C, written 2C 01 00 00. A
    // writer that kept only the low byte would announce 44 bytes and misplace the record after it.
    check("a 300-byte name", {false, std::string(300, 'n'), true, false, true},
        concat({record(ipod_scrobble_key, {0x01}), record(remove_played_key, {0x00}), record(add_played_key, {0x01}),
            target_playlist_key, {0x2C, 0x01, 0x00, 0x00}, bytes(300, 'n'), record(manage_enabled_key, {0x00})}));
}

TEST_F(config_records_test, ipod_scrobble_changes_only_its_own_stored_byte)
{
    // The other settings get mixed, non-default values, so a write that disturbed one of them
    // would show up as a further differing byte.
    assign({true, "Recent", true, false, false});
    const bytes off = write_all();
    ipod_scrobble = true;
    const bytes on = write_all();
    // The loop below indexes both buffers with one counter, so unequal sizes have to stop the test
    // here.
    ASSERT_EQ(off.size(), on.size());
    std::vector<std::size_t> differing;
    for (std::size_t i = 0; i < on.size(); ++i) {
        if (on[i] != off[i])
            differing.push_back(i);
    }
    // The first record is ipod_scrobble's: 16 key bytes, 4 length bytes, then its one byte.
    EXPECT_EQ(differing, (std::vector<std::size_t>{20}));
    EXPECT_EQ(on[20], 0x01);
}

TEST_F(config_records_test, reading_skips_what_it_cannot_use_and_goes_on)
{
    // Differs from the defaults in three settings, so a reader that reset values it had no record
    // for would be noticed.
    const settings_state before{true, "Before", false, true, false};
    struct read_case {
        const char* name;
        bytes data;
        settings_state expected;
    };
    // Nested payloads are bait. In the unknown record, the 21-byte payload is a complete record
    // that would turn add on; add must stay off. In the record with leftover bytes, only the first
    // of 22 payload bytes counts, and the other 21 would turn remove off if they were parsed. The
    // length cases sit on the boundary: 4 announced with 3 present, or 1 announced with none,
    // drops the record, while an exact fit is read.
    const read_case cases[] = {
        {"all five records", stored({false, "Recent", true, false, true}), {false, "Recent", true, false, true}},
        {"no records keep every value", {}, before},
        {"records in any order", concat({record(manage_enabled_key, {0x00}), record(ipod_scrobble_key, {0x01})}),
            {false, "Before", false, true, true}},
        {"an unknown key is skipped and the next record read",
            concat({record(unknown_key, {0x00}), record(add_played_key, {0x01})}), {true, "Before", true, true, false}},
        {"an unknown record's payload is skipped whole, even when it looks like a record",
            concat({record(unknown_key, record(add_played_key, {0x01})), record(ipod_scrobble_key, {0x01})}),
            {true, "Before", false, true, true}},
        {"a key that differs in one byte is unknown",
            record({0x68, 0xCE, 0xA2, 0x15, 0xC9, 0xF1, 0x17, 0x45, 0xBA, 0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91, 0xC4},
                {0x00}),
            before},
        {"a key with big-endian fields is unknown",
            record({0x15, 0xA2, 0xCE, 0x68, 0xF1, 0xC9, 0x45, 0x17, 0xBA, 0xC1, 0x25, 0xEC, 0x40, 0x4C, 0x91, 0xC3},
                {0x00}),
            before},
        {"bytes a reader leaves are skipped",
            concat({record(add_played_key, concat({{0x01}, record(remove_played_key, {0x00})})),
                record(ipod_scrobble_key, {0x01})}),
            {true, "Before", true, true, true}},
        {"an empty boolean payload is abandoned and the next record read",
            concat({record(manage_enabled_key, {}), record(target_playlist_key, text("Next"))}),
            {true, "Next", false, true, false}},
        {"an empty text payload empties the name", record(target_playlist_key, {}), {true, "", false, true, false}},
        {"a length past the end drops the record",
            concat({record(add_played_key, {0x01}), record(remove_played_key, 50, {0x00, 0x00, 0x00})}),
            {true, "Before", true, true, false}},
        {"a text length past the end keeps the name", record(target_playlist_key, 10, text("abc")), before},
        {"a length exactly one byte past the end drops the record",
            concat({record(add_played_key, {0x01}), record(target_playlist_key, 4, text("abc"))}),
            {true, "Before", true, true, false}},
        {"a boolean length one byte past the end drops the record", record(remove_played_key, 1, {}), before},
        {"a length of 0xFFFFFFFF is past the end", record(manage_enabled_key, 0xFFFFFFFFu, {0x00}), before},
        {"fewer than 16 trailing bytes are ignored", concat({record(add_played_key, {0x01}), bytes(15, 0xFF)}),
            {true, "Before", true, true, false}},
        {"a key with no length field is dropped", concat({record(add_played_key, {0x01}), manage_enabled_key}),
            {true, "Before", true, true, false}},
        {"a truncated length field is dropped",
            concat({record(add_played_key, {0x01}), manage_enabled_key, {0x01, 0x00}}),
            {true, "Before", true, true, false}},
        {"a later record of one key wins",
            concat({record(target_playlist_key, text("First")), record(target_playlist_key, text("Second"))}),
            {true, "Second", false, true, false}},
    };
    // Each case starts again from the same state, because a read changes only the settings it
    // finds records for and would otherwise inherit the previous result.
    for (const read_case& c : cases) {
        assign(before);
        EXPECT_NO_THROW(read_all(c.data)) << c.name;
        EXPECT_EQ(current(), c.expected) << c.name;
    }
}

// The host's side: settings change from outside only through stored records, and survive an
// unload only through what the host collected.
TEST(config_records_module, settings_survive_an_unload_through_the_records)
{
    // Declared before the module, so it is destroyed after it if the test leaves early.
    player_host host;
    // The literal is split because a hex escape takes in all the hex digits that follow, and the c
    // of "cents" is one. The name comes to 3 + 6 + 290 = 299 bytes, so its length needs two bytes
    // here as well.
    const settings_state chosen{true,
        "R\xC3\xA9"
        "cents "
            + std::string(290, 'x'),
        true, false, true};
    // Surrounds the good records with parts that must have no effect: an unknown key, an empty
    // switch, a repeated add record that carries the value already chosen plus seven spare bytes,
    // and nine trailing bytes, too few for a key.
    const bytes messy = concat({record(unknown_key, {0x01, 0x02}), record(manage_enabled_key, {}), stored(chosen),
        record(add_played_key, concat({{0x01}, bytes(7, 0xEE)})), bytes(9, 0xAB)});

    auto module = component_module::load(host, module_path(), {});
    EXPECT_EQ(module->write_config(), stored(defaults)) << "a fresh module holds the defaults";
    // An assignment evaluates its right side first, so without this the old module would still be
    // loaded while the next one is being loaded.
    module.reset();

    module = component_module::load(host, module_path(), messy);
    const bytes written = module->write_config();
    // The module writes back the clean form: five records in list order, with the unknown record,
    // the duplicate and the tail gone.
    EXPECT_EQ(written, stored(chosen));
    module.reset();

    module = component_module::load(host, module_path(), written);
    EXPECT_EQ(module->write_config(), written);
    // A single record read into the running module changes one switch and leaves the other four as
    // they were.
    module->read_config(record(ipod_scrobble_key, {0x00}));
    EXPECT_EQ(module->write_config(), stored({chosen.manage, chosen.target, chosen.add, chosen.remove, false}));
    module.reset();
    EXPECT_EQ(host.component_references(), 0);
}

} // namespace
