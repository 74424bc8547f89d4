// The settings' payload codecs, driven through byte streams as the host's store drives them.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/memory_streams.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// The conversion to an unsigned byte keeps values above 0x7F intact even where char is signed:
// 0xC3, held as -61, becomes 195.
bytes to_bytes(const std::string& text)
{
    return bytes(text.begin(), text.end());
}

// A payload source that notes every request: which operation, how much was asked, how much came.
class recording_reader final : public stream_reader {
public:
    // exact is true for read_object and false for read. A refused exact read is noted with
    // delivered at 0, and the defaulted comparison lets a test check the whole list at once.
    struct request {
        bool exact;
        std::size_t asked;
        std::size_t delivered;
        bool operator==(const request&) const = default;
    };

    explicit recording_reader(bytes data) : m_data(std::move(data)) {}

    // Running short is not an error here: the caller gets what is left, or zero at the end, and
    // has to notice the difference itself.
    std::size_t read(void* buffer, std::size_t size, abort_callback&) override
    {
        const std::size_t delivered = std::min(size, m_data.size() - m_position);
        // An empty vector's data() may be null, which memcpy should not be given even for zero
        // bytes.
        if (delivered)
            std::memcpy(buffer, m_data.data() + m_position, delivered);
        m_position += delivered;
        m_requests.push_back({false, size, delivered});
        return delivered;
    }

    // All or nothing: when too little is left, the request is noted, the position stays where it
    // was and the truncation exception is thrown.
    void read_object(void* buffer, std::size_t size, abort_callback&) override
    {
        // The position does not pass the end in either read, so this subtraction cannot wrap
        // round.
        if (m_data.size() - m_position < size) {
            m_requests.push_back({true, size, 0});
            throw exception_io_data_truncation();
        }
        std::memcpy(buffer, m_data.data() + m_position, size);
        m_position += size;
        m_requests.push_back({true, size, size});
    }

    const std::vector<request>& requests() const noexcept { return m_requests; }

private:
    bytes m_data;
    std::size_t m_position = 0;
    std::vector<request> m_requests;
};

// A sink that keeps each write apart, so a payload written in pieces shows.
class recording_writer final : public stream_writer {
public:
    void write(const void* buffer, std::size_t size, abort_callback&) override
    {
        const auto* begin = static_cast<const std::uint8_t*>(buffer);
        // A write of zero bytes still adds an entry, which lets a test tell an empty write from no
        // write.
        m_writes.emplace_back(begin, begin + size);
    }
    const std::vector<bytes>& writes() const noexcept { return m_writes; }

private:
    std::vector<bytes> m_writes;
};

class settings_test : public ::testing::Test {
protected:
    // The settings are globals that outlive a test, so they are put back on both sides and a
    // failed test cannot affect the next one.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        manage_enabled = false;
        add_played = false;
        remove_played = false;
        ipod_scrobble = false;
        target_playlist = "";
    }

    abort_callback_dummy abort;
};

// Pointers to the settings themselves, so one loop puts each boolean through the same cases.
cfg_bool* const booleans[] = {&manage_enabled, &add_played, &remove_played, &ipod_scrobble};

TEST_F(settings_test, boolean_reads_the_first_byte_only)
{
    struct read_case {
        const char* name;
        bytes payload;
        bool expected;
    };
    const read_case cases[] = {
        {"01 is true", {0x01}, true},
        {"00 is false", {0x00}, false},
        {"02 is true", {0x02}, true},
        {"FF is true", {0xFF}, true},
        {"00 01 is false", {0x00, 0x01}, false},
        {"01 00 00 is true", {0x01, 0x00, 0x00}, true},
    };
    for (cfg_bool* setting : booleans) {
        for (const read_case& c : cases) {
            // Start from the other value, so that an assignment that did not happen shows.
            *setting = !c.expected;
            // A new reader for each case, since its position and request list cannot be rewound.
            recording_reader source(c.payload);
            setting->set_data_raw(source, c.payload.size(), abort);
            EXPECT_EQ(setting->get(), c.expected) << c.name;
            // One exact request even for the longer payloads: for 00 01 the second byte is not
            // asked for, so it cannot make the value true.
            EXPECT_EQ(source.requests(), (std::vector<recording_reader::request>{{true, 1, 1}}))
                << c.name << ": one exact read of one byte";
        }
    }
}

TEST_F(settings_test, empty_boolean_payload_throws_truncation_and_keeps_the_value)
{
    for (cfg_bool* setting : booleans) {
        // Both starting values are tried, because a failed read that reset the setting to a fixed
        // default would go unnoticed from one of them.
        for (const bool before : {false, true}) {
            *setting = before;
            const bytes empty;
            memory_reader source(empty);
            EXPECT_THROW(setting->set_data_raw(source, 0, abort), exception_io_data_truncation);
            EXPECT_EQ(setting->get(), before);
            // The record reader abandons a payload by this base class.
            memory_reader again(empty);
            EXPECT_THROW(setting->set_data_raw(again, 0, abort), exception_io_data);
        }
    }
}

TEST_F(settings_test, boolean_writes_exactly_one_byte_and_reads_it_back)
{
    for (cfg_bool* setting : booleans) {
        for (const bool value : {true, false}) {
            *setting = value;
            recording_writer sink;
            setting->get_data_raw(sink, abort);
            // Fatal on mismatch, because the written payload is then fed back through the first
            // entry.
            ASSERT_EQ(sink.writes(), (std::vector<bytes>{{static_cast<std::uint8_t>(value ? 0x01 : 0x00)}}));

            *setting = !value;
            memory_reader source(sink.writes()[0]);
            setting->set_data_raw(source, 1, abort);
            EXPECT_EQ(setting->get(), value);
        }
    }
}

TEST_F(settings_test, text_is_written_as_its_bytes_in_one_write)
{
    struct write_case {
        const char* name;
        std::string value;
        bytes stored;
    };
    const write_case cases[] = {
        {"four ASCII letters", "abcd", {'a', 'b', 'c', 'd'}},
        {"e with acute accent takes two bytes", "abcd\xC3\xA9", {'a', 'b', 'c', 'd', 0xC3, 0xA9}},
        {"empty name writes nothing", "", {}},
        {"300 bytes", std::string(300, 'x'), bytes(300, 'x')},
    };
    for (const write_case& c : cases) {
        target_playlist = c.value;
        recording_writer sink;
        target_playlist.get_data_raw(sink, abort);
        ASSERT_EQ(sink.writes().size(), 1u) << c.name;
        EXPECT_EQ(sink.writes()[0], c.stored) << c.name;
    }
}

// A full answer of 256 bytes does not show whether more follows, so another request is needed.
// Exactly 256 bytes therefore takes a second request that brings 0, while 600 bytes arrive as 256,
// 256 and 88, the short one ending the loop.
TEST_F(settings_test, text_is_read_in_requests_of_at_most_256_bytes_until_a_short_one)
{
    using request = recording_reader::request;
    struct read_case {
        const char* name;
        bytes stored;
        std::vector<request> requests;
    };
    bytes mixed;
    // As 7 is odd, the first 256 steps give each byte value once. The zero comes at i = 73, where
    // 73 * 7 + 1 = 512, so a reader that stopped at a zero byte would lose the rest.
    for (int i = 0; i < 300; ++i)
        mixed.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    const read_case cases[] = {
        {"empty payload", {}, {{false, 256, 0}}},
        {"four letters", to_bytes("abcd"), {{false, 256, 4}}},
        {"255 bytes", bytes(255, 'n'), {{false, 256, 255}}},
        {"exactly 256 bytes", bytes(256, 'n'), {{false, 256, 256}, {false, 256, 0}}},
        {"300 bytes", bytes(300, 'n'), {{false, 256, 256}, {false, 256, 44}}},
        {"300 bytes of every kind", mixed, {{false, 256, 256}, {false, 256, 44}}},
        {"600 bytes", bytes(600, 'n'), {{false, 256, 256}, {false, 256, 256}, {false, 256, 88}}},
        {"accented name",
            to_bytes("R\xC3\xA9"
                     "cents"),
            {{false, 256, 8}}},
    };
    for (const read_case& c : cases) {
        // A non-empty start makes the empty payload prove that reading replaces the old text, not
        // just appends to it.
        target_playlist = "Before";
        recording_reader source(c.stored);
        // The size passed matches none of the payloads, which shows that the stream's short answer
        // ends the reading and not this number.
        target_playlist.set_data_raw(source, 12345, abort);
        EXPECT_EQ(to_bytes(std::string(target_playlist.view())), c.stored) << c.name;
        EXPECT_EQ(source.requests(), c.requests) << c.name;
    }
}

TEST_F(settings_test, text_round_trips_through_the_store)
{
    // The 1000-byte value is longer than one 256-byte request, and the empty one has to replace
    // "Elsewhere" with nothing.
    for (const std::string& value :
        {std::string("Recent"), std::string("abcd\xC3\xA9"), std::string(), std::string(1000, 'q')}) {
        target_playlist = value;
        memory_writer sink;
        target_playlist.get_data_raw(sink, abort);
        target_playlist = "Elsewhere";
        memory_reader source(sink.data());
        target_playlist.set_data_raw(source, sink.data().size(), abort);
        EXPECT_EQ(target_playlist.view(), value);
        EXPECT_EQ(target_playlist.length(), value.size());
        EXPECT_EQ(std::strlen(target_playlist.get_ptr()), value.size()) << "the text ends in a zero byte";
    }
}

} // namespace
