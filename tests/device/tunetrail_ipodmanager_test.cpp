/*
 * Delivers lists of device play records to the component's consumer and checks which library
 * tracks end up in the pending plays queue. The fixture finds the consumer through the module's
 * own factory list; a typical test then adds library tracks, makes device records, delivers them
 * through device_manager and reads the_pending_plays(). A play is expected in the queue when its
 * record has value 1 and a non-zero flag, and its track has five readable, complete tag values
 * equal to those of a library track. A delivery stops at the queue, and a separate flush carries
 * plays on to a playlist. Beyond the case table, the tests cover growing key counts, failing host
 * calls and random libraries compared with a linear search.
 */
#include "device/tunetrail_ipodmanager.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "component_fixture.h"
#include "tag_lists.h"
#include "device/compare_by_tags.h"
#include "device/flush_pending_plays.h"
#include "services/device_manager.h"
#include "host/exceptions.h"
#include "host/initquit.h"
#include "host/library_manager.h"
#include "host/service_factory_base.h"

namespace {

using consumer_interface = dop::portable_device_playbackdata_callback_v2;

// Matches a whole log entry, not a prefix, so the call must be spelled exactly as the host logs
// it.
bool logged(const std::vector<std::string>& log, const std::string& call)
{
    return std::find(log.begin(), log.end(), call) != log.end();
}

// The linked-in component registered with the stand-in host the way a host finds it: through
// the module's own registration record for the device play-data class.
class ipodmanager_test : public component_fixture {
protected:
    void SetUp() override
    {
        component_fixture::SetUp();
        // With this switch off a delivery queues nothing, so it is turned on for every test here;
        // the test of the switch turns it off again for itself.
        ipod_scrobble = true;
        int records = 0;
        for (service_factory_base* r = service_factory_base::front(); r; r = r->get_next()) {
            if (!guid_equal(r->get_class_guid(), consumer_interface::class_guid))
                continue;
            // The lambda captures r by value because the loop moves r on to the next record and
            // then ends. A capture by reference would later read a variable that no longer exists.
            host.registry().add_factory(
                consumer_interface::class_guid, [r](service_ptr& out) { r->instance_create(out); });
            ++records;
        }
        ASSERT_EQ(records, 1) << "the component registers exactly one device play-data consumer";
    }

    consumer_interface& consumer()
    {
        // The list of service pointers ends with this call, so the returned reference relies on
        // the consumer outliving them. The first test below checks that add_ref and release both
        // report 1 instead of a changing count.
        auto all = host.registry().all(consumer_interface::class_guid);
        return *static_cast<consumer_interface*>(all.at(0).get());
    }

    player_track& library_track(const std::string& id, const tag_list& tags, bool readable = true)
    {
        player_track& t = host.library().add(id, tags, 200);
        t.set_info_readable(readable);
        return t;
    }

    // What the queue holds, by library id; a track that is not in the library shows as "?".
    std::vector<std::pair<std::string, std::uint64_t>> queued()
    {
        // Only ids and times are copied out. The result therefore holds no track references and
        // does not disturb the reference counts that tests compare with the queue's size.
        std::vector<std::pair<std::string, std::uint64_t>> entries;
        the_pending_plays().for_each([&](const pending_play& p) {
            std::string id = "?";
            // Tracks are recognised by handle, not by tags. If the consumer queued the device's
            // own handle, it would show as "?" even with the same tags as a library track.
            for (player_track* t : host.library().tracks()) {
                if (p.track.get() == t)
                    id = t->id();
            }
            entries.emplace_back(id, p.played_at);
        });
        return entries;
    }

    device_manager devices{host};
};

TEST_F(ipodmanager_test, names_itself_and_answers_only_its_own_interface)
{
    consumer_interface& c = consumer();
    // Starts with text in it, so that a name appended to the old content instead of replacing it
    // would fail.
    pfc::string8 name("stale");
    c.get_name(name);
    EXPECT_EQ(name.view(), "Push played tracks to target playlist.");
    EXPECT_EQ(name.length(), 38u);

    EXPECT_TRUE(consumer_interface::handles_interface(consumer_interface::class_guid));
    for (const GUID& other : {initquit::class_guid, library_manager::class_guid, GUID{}}) {
        EXPECT_FALSE(consumer_interface::handles_interface(other));
        // A non-null value that is only compared here. Were the slot null from the start, a
        // refused query that wrote null into it would go unnoticed.
        service_base* const marker = reinterpret_cast<service_base*>(&host);
        service_base* slot = marker;
        EXPECT_FALSE(c.service_query(slot, other));
        EXPECT_EQ(slot, marker) << "a refused query left the slot alone";
    }
    service_base* slot = nullptr;
    EXPECT_TRUE(c.service_query(slot, consumer_interface::class_guid));
    EXPECT_EQ(slot, static_cast<service_base*>(&c));
    // The reported count is 1 after an add and 1 after a release, so it says nothing about how
    // many references exist.
    EXPECT_EQ(c.service_add_ref(), 1);
    EXPECT_EQ(c.service_release(), 1);
}

// The defaults describe a record that is accepted, so a case names just the field it spoils.
// Designated initializers must follow declaration order, so moving a field here can stop the table
// from compiling.
struct record_row {
    tag_list tags;
    std::uint64_t played_at = 0;
    // All 64 bits count: the table has a row with 0x1'0000'0001, whose low 32 bits are 1, and it
    // must be refused.
    std::uint64_t value = 1;
    std::uint8_t flag = 1;
    bool has_track = true;
    bool readable = true;
};

// Rows go into the library in the order listed, which decides the result where several tracks
// share the same five values.
struct library_row {
    std::string id;
    tag_list tags;
    bool readable = true;
};

struct delivery_case {
    const char* name;
    std::vector<library_row> library;
    std::vector<record_row> records;
    // Per queued entry: the library ids it may be (several where tracks share their tags).
    std::vector<std::pair<std::vector<std::string>, std::uint64_t>> queued;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const delivery_case& c, std::ostream* out)
{
    *out << c.name;
}

// These three tracks share artist, album and disc number, so title and track number alone tell
// them apart.
const tag_list song = five("Song", "Band", "Record", "1", "1");
const tag_list other = five("Other", "Band", "Record", "2", "1");
const tag_list third = five("Third", "Band", "Record", "3", "1");
// The largest 64-bit time, next to 0 in the same case, shows that a play time is neither narrowed
// nor adjusted on its way into the queue.
constexpr std::uint64_t max_time = std::numeric_limits<std::uint64_t>::max();

// Each row gives the library, the records and the expected queue. In the mixed delivery, third
// queues "c" at 3, the title "None" finds nothing, the record with flag 0 is refused, and other
// and song queue "b" at 2 and "a" at 4. The times 3, 2, 4 show that the queue follows the records
// and is not sorted by time. The "Overture" titles are both 27 characters long, start with
// "Overture" and end with " the set", and differ only in the letter A or B between.
const delivery_case delivery_cases[] = {
    {"empty record list", {{"a", song}}, {}, {}},
    {"empty library", {}, {{.tags = song, .played_at = 100}}, {}},
    {"a play queues its library track", {{"a", song}, {"b", other}}, {{.tags = song, .played_at = 100}},
        {{{"a"}, 100}}},
    {"zero flag is skipped", {{"a", song}}, {{.tags = song, .played_at = 100, .flag = 0}}, {}},
    {"value 2 is skipped", {{"a", song}}, {{.tags = song, .played_at = 100, .value = 2}}, {}},
    {"value 0 is skipped", {{"a", song}}, {{.tags = song, .played_at = 100, .value = 0}}, {}},
    {"low word 1 with a high word is skipped", {{"a", song}},
        {{.tags = song, .played_at = 100, .value = 0x1'0000'0001ull}}, {}},
    {"any non-zero flag is taken", {{"a", song}}, {{.tags = song, .played_at = 100, .flag = 0x80}}, {{{"a"}, 100}}},
    {"1 does not match 01", {{"a", five("Song", "Band", "Record", "01", "1")}}, {{.tags = song, .played_at = 1}}, {}},
    {"letter case counts", {{"a", song}}, {{.tags = five("song", "Band", "Record", "1", "1"), .played_at = 1}}, {}},
    {"missing DISCNUMBER on both sides never matches", {{"a", without(song, "DISCNUMBER")}},
        {{.tags = without(song, "DISCNUMBER"), .played_at = 1}}, {}},
    {"a field with no value on both sides never matches", {{"a", with_values(song, "DISCNUMBER", {})}},
        {{.tags = with_values(song, "DISCNUMBER", {}), .played_at = 1}}, {}},
    {"an incomplete device track does not match a complete one", {{"a", song}},
        {{.tags = with_values(song, "ALBUM", {}), .played_at = 1}}, {}},
    {"same five values: the first in the library is queued", {{"a1", song}, {"b", other}, {"a2", song}, {"a3", song}},
        {{.tags = song, .played_at = 100}}, {{{"a1"}, 100}}},
    {"two plays of one track queue two entries in record order", {{"a", song}},
        {{.tags = song, .played_at = 200}, {.tags = song, .played_at = 100}}, {{{"a"}, 200}, {{"a"}, 100}}},
    {"a record without a track is skipped", {{"a", song}},
        {{.tags = song, .played_at = 5, .has_track = false}, {.tags = song, .played_at = 6}}, {{{"a"}, 6}}},
    {"an unreadable device track is skipped", {{"a", song}}, {{.tags = song, .played_at = 1, .readable = false}}, {}},
    {"an unreadable library track is never matched", {{"a", song, false}}, {{.tags = song, .played_at = 1}}, {}},
    {"incomplete library tracks hide no match",
        {{"x", without(song, "TITLE")}, {"a", song}, {"y", other, false}, {"b", other},
            {"z", with_values(third, "ARTIST", {})}},
        {{.tags = song, .played_at = 1}, {.tags = other, .played_at = 2}, {.tags = third, .played_at = 3}},
        {{{"a"}, 1}, {{"b"}, 2}}},
    {"the play time is copied unchanged", {{"a", song}},
        {{.tags = song, .played_at = max_time}, {.tags = song, .played_at = 0}}, {{{"a"}, max_time}, {{"a"}, 0}}},
    {"only the first value of a field counts", {{"a", song}, {"b", other}},
        {{.tags = with_values(song, "TITLE", {"Song", "Other"}), .played_at = 1},
            {.tags = with_values(song, "TITLE", {"Other", "Song"}), .played_at = 2}},
        {{{"a"}, 1}}},
    // The key table's hash reads a value's length and its first and last eight bytes only, so
    // these titles hash alike: only the whole key may decide.
    {"a title that differs only in its middle is another track",
        {{"wrong", five("Overture: part A of the set", "Band", "Record", "1", "1")},
            {"right", five("Overture: part B of the set", "Band", "Record", "1", "1")}},
        {{.tags = five("Overture: part B of the set", "Band", "Record", "1", "1"), .played_at = 1}}, {{{"right"}, 1}}},
    {"a title that hashes alike matches nothing when its own track is missing",
        {{"wrong", five("Overture: part A of the set", "Band", "Record", "1", "1")}},
        {{.tags = five("Overture: part B of the set", "Band", "Record", "1", "1"), .played_at = 1}}, {}},
    {"two plays whose titles hash alike keep their own tracks",
        {{"a", five("Overture: part A of the set", "Band", "Record", "1", "1")},
            {"b", five("Overture: part B of the set", "Band", "Record", "1", "1")}},
        {{.tags = five("Overture: part A of the set", "Band", "Record", "1", "1"), .played_at = 1},
            {.tags = five("Overture: part B of the set", "Band", "Record", "1", "1"), .played_at = 2}},
        {{{"a"}, 1}, {{"b"}, 2}}},
    {"a mixed delivery keeps record order", {{"a", song}, {"b", other}, {"c", third}},
        {{.tags = third, .played_at = 3}, {.tags = five("None", "Band", "Record", "3", "1"), .played_at = 9},
            {.tags = song, .played_at = 1, .flag = 0}, {.tags = other, .played_at = 2}, {.tags = song, .played_at = 4}},
        {{{"c"}, 3}, {{"b"}, 2}, {{"a"}, 4}}},
};

class delivery_test : public ipodmanager_test, public ::testing::WithParamInterface<delivery_case> {};

TEST_P(delivery_test, queues_the_matched_library_tracks)
{
    const delivery_case& c = GetParam();
    for (const library_row& t : c.library)
        library_track(t.id, t.tags, t.readable);
    std::vector<dop::play_record> records;
    for (const record_row& r : c.records) {
        dop::play_record record = devices.make_record({r.tags, r.played_at});
        // Must come before the track pointer may be set to null below, since it reaches the device
        // track through that pointer.
        static_cast<player_track*>(record.track)->set_info_readable(r.readable);
        record.value = r.value;
        record.flag = r.flag;
        if (!r.has_track)
            record.track = nullptr;
        records.push_back(record);
    }
    // Making tracks and records may have logged host calls; from here on the log covers the
    // delivery alone.
    host.faults().clear_log();

    devices.deliver_records(records);

    const auto entries = queued();
    // Ends the test on a different size, because the loop uses the same index for both lists.
    ASSERT_EQ(entries.size(), c.queued.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [allowed, played_at] = c.queued[i];
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), entries[i].first), allowed.end())
            << "entry " << i << " is " << entries[i].first << ", not the library's matching track";
        EXPECT_EQ(entries[i].second, played_at) << "entry " << i;
    }
    // Each queued entry holds one reference to its track. References taken while walking the
    // library or reading device tracks must be gone once the delivery returns.
    EXPECT_EQ(host.component_references(), static_cast<long long>(entries.size())) << "only the queue holds references";
    const auto& log = host.faults().log();
    // This holds for every row, also for an empty record list or an empty library: the fetch does
    // not depend on there being something to match.
    EXPECT_EQ(std::count(log.begin(), log.end(), "library_manager::get_all_items"), 1) << "the library is fetched once";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest of the string.
    for (const std::string& call : log)
        EXPECT_EQ(call.rfind("playlist_manager::", 0), std::string::npos) << "a delivery touched a playlist: " << call;
}

INSTANTIATE_TEST_SUITE_P(cases, delivery_test, ::testing::ValuesIn(delivery_cases), [](const auto& param_info) {
    // GoogleTest does not accept spaces or punctuation in these names, so "value 2 is skipped"
    // becomes "value_2_is_skipped". Names must also stay unique after the replacement: two cases
    // that differ only in punctuation would collide.
    std::string name = param_info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
});

// The delivery's keys go into a table that must keep a free slot whatever their number: a full
// one makes the first library track without a key of the delivery probe forever. Every count
// of distinct keys up to past a few powers of two is delivered, with such a track first in the
// library. The deliveries run on a thread of their own so that a hang fails the test at once
// instead of holding it until the test's time runs out.
TEST_F(ipodmanager_test, a_delivery_of_any_number_of_keys_finishes)
{
    // Lies past 128, so the deliveries step over each power of two up to there one key at a time.
    constexpr std::size_t most_keys = 140;
    library_track("stranger", five("Nobody", "Band", "Record", "9", "9"));
    std::vector<dop::play_record> records;
    for (std::size_t i = 0; i < most_keys; ++i) {
        // Appended rather than concatenated: GCC 12 warns falsely (-Wrestrict) on "Song " + text.
        std::string title = "Song ";
        title.append(std::to_string(i));
        // Only the title varies, which is enough to make every key distinct: a delivery of n
        // records is a delivery of n keys.
        const tag_list tags = five(title, "Band", "Record", "1", "1");
        library_track(std::to_string(i), tags);
        records.push_back(devices.make_record({tags, i}));
    }

    std::vector<std::size_t> queued_per_delivery;
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    // The thread only collects counts. They are checked after the join, when nothing else touches
    // the vector.
    std::thread deliveries([&] {
        for (std::size_t keys = 1; keys <= most_keys; ++keys) {
            devices.deliver_records(
                std::vector<dop::play_record>(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(keys)));
            // Counted and then cleared, so that each number belongs to one delivery and does not
            // add up over the rounds.
            queued_per_delivery.push_back(the_pending_plays().count());
            the_pending_plays().clear();
        }
        // Set after the last round, so a ready future means that all deliveries returned, not just
        // the first.
        finished.set_value();
    });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The vector has one entry for each finished delivery, so with 5 entries it was the
        // delivery of 6 keys that hung.
        ADD_FAILURE() << "a delivery of " << queued_per_delivery.size() + 1 << " distinct keys never finished";
        // Flushed by hand because _Exit need not write out buffered output, and the failure
        // message could be lost. Returning from the test is no way out either: destroying a thread
        // that was not joined calls std::terminate.
        std::fflush(stdout);
        // The thread cannot be stopped; the process ends with the failure reported.
        std::_Exit(1);
    }
    deliveries.join();
    ASSERT_EQ(queued_per_delivery.size(), most_keys);
    // Every key has its own library track, so the delivery of n keys must queue exactly n plays;
    // its count sits at index n - 1.
    for (std::size_t keys = 1; keys <= most_keys; ++keys)
        EXPECT_EQ(queued_per_delivery[keys - 1], keys) << keys << " keys";
}

TEST_F(ipodmanager_test, switch_off_fetches_nothing_and_queues_nothing)
{
    ipod_scrobble = false;
    // This track matches the delivered plays, so the switch is the only thing that keeps the queue
    // empty.
    library_track("a", song);
    host.faults().clear_log();
    devices.deliver({{song, 1}, {song, 2}});
    EXPECT_TRUE(the_pending_plays().empty());
    const auto& log = host.faults().log();
    EXPECT_FALSE(logged(log, "service_lookup"));
    EXPECT_FALSE(logged(log, "library_manager::get_all_items"));
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(log.empty()) << "no host call at all, first is " << log.front();
}

// Only complete keys of accepted records can match, so without one the library is fetched
// (its lookup errors still pass out) but no library track's info is read.
TEST_F(ipodmanager_test, without_a_complete_accepted_record_no_library_info_is_read)
{
    library_track("a", song);
    library_track("b", other);
    library_track("c", third);
    // This record has complete tags that match track "a"; the flag alone rules it out.
    dop::play_record refused = devices.make_record({song, 1});
    refused.flag = 0;
    // The second record is accepted by value and flag, but without ALBUM it cannot give a complete
    // key.
    const std::vector<dop::play_record> records{refused, devices.make_record({without(other, "ALBUM"), 2})};
    host.faults().clear_log();
    devices.deliver_records(records);
    const auto& log = host.faults().log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "library_manager::get_all_items"), 1);
    // One read also means that the refused record was dropped before its track was read, and that
    // none of the three library tracks was touched.
    EXPECT_EQ(std::count(log.begin(), log.end(), "metadb_handle::get_info"), 1)
        << "only the incomplete device track is read";
    EXPECT_TRUE(the_pending_plays().empty());
}

TEST_F(ipodmanager_test, delivery_reaches_no_playlist_before_a_flush)
{
    enable_all("Recent");
    const std::uint32_t recent = playlist("Recent", {"x"});
    library_track("a", song);
    devices.deliver({{song, 7}});
    EXPECT_EQ(items(recent), (std::vector<std::string>{"x"}));
    EXPECT_EQ(the_pending_plays().count(), 1u);
    // The flush appends behind what the playlist already holds: "x" becomes "x", "a".
    flush_pending_plays();
    EXPECT_EQ(items(recent), (std::vector<std::string>{"x", "a"}));
}

// A device manager that finds one more play while the consumer walks its list.
class growing_list final : public dop::play_record_list {
public:
    growing_list(dop::play_record first, dop::play_record late) : m_late(late)
    {
        // Room for both records up front. get_item hands out a pointer to the first record and
        // then adds the second; without the reserve that push could move the storage and leave the
        // caller with a dangling pointer.
        m_records.reserve(2);
        m_records.push_back(first);
    }

    std::uint32_t count() const override
    {
        ++m_count_calls;
        return static_cast<std::uint32_t>(m_records.size());
    }
    void get_item(std::uint32_t index, const dop::play_record*& out) const override
    {
        // An index past the end leaves the caller's pointer as it was.
        if (index >= m_records.size())
            return;
        out = &m_records[index];
        // Grows once, on the first successful call: afterwards the size is 2 and the condition no
        // longer holds.
        if (m_records.size() == 1)
            m_records.push_back(m_late);
    }

    int count_calls() const { return m_count_calls; }

private:
    dop::play_record m_late;
    // Mutable because the list grows inside get_item, which the interface declares const.
    mutable std::vector<dop::play_record> m_records;
    mutable int m_count_calls = 0;
};

TEST_F(ipodmanager_test, asks_for_the_count_before_every_record)
{
    library_track("a", song);
    library_track("b", other);
    growing_list list(devices.make_record({song, 1}), devices.make_record({other, 2}));
    abort_callback_dummy abort;
    consumer().handle_device_plays(nullptr, nullptr, list, abort);
    EXPECT_EQ(queued(), (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}, {"b", 2}}));
    // Traced: the count is 1, so record 0 is read and the list grows; the count is 2, so record 1
    // is read; the count is still 2 and the walk ends. A handler that asked once would miss the
    // play of "b".
    EXPECT_EQ(list.count_calls(), 3);
}

TEST_F(ipodmanager_test, library_lookup_errors_pass_out_and_queue_nothing)
{
    library_track("a", song);
    const std::vector<dop::play_record> records{devices.make_record({song, 1})};
    for (auto fault : {fault_injector::fault::service_not_found, fault_injector::fault::service_duplicated}) {
        // Makes the next host call fail, which for a delivery is the service lookup, before
        // anything has been matched or queued.
        host.faults().fail_call(1, fault);
        if (fault == fault_injector::fault::service_not_found)
            EXPECT_THROW(devices.deliver_records(records), exception_service_not_found);
        else
            EXPECT_THROW(devices.deliver_records(records), exception_service_duplicated);
        // Confirms that the fault was really used, so the exception came from it and not from
        // somewhere else.
        EXPECT_TRUE(host.faults().fired());
        EXPECT_TRUE(the_pending_plays().empty());
        EXPECT_EQ(host.component_references(), 0);
    }
    // The same records go through once no fault is set, so the failed attempts left nothing behind
    // that blocks or doubles a later delivery.
    devices.deliver_records(records);
    EXPECT_EQ(queued(), (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}}));
}

TEST_F(ipodmanager_test, a_failure_at_any_host_call_leaks_nothing_and_leaves_whole_appends)
{
    library_track("a", song);
    library_track("b", other);
    library_track("c", third);
    // An unreadable track and one without ARTIST make the failures below also hit the reads that
    // yield no key.
    library_track("d", five("Gone", "Band", "Record", "4", "1"), false);
    library_track("e", without(song, "ARTIST"));
    const std::vector<dop::play_record> records{devices.make_record({song, 1}),
        devices.make_record({five("None", "B", "R", "1", "1"), 2}), devices.make_record({other, 3}),
        devices.make_record({third, 4})};
    // The first entry is queued before the delivery and must survive every failure. The record
    // played at 2 has no library track, so the delivery itself adds three entries.
    const std::vector<std::pair<std::string, std::uint64_t>> full{{"a", 0}, {"a", 1}, {"b", 3}, {"c", 4}};
    auto reset_queue = [&] {
        the_pending_plays().clear();
        queue("a", 0);
    };

    reset_queue();
    // A run without faults counts the host calls of one delivery, which gives the loop below its
    // upper bound.
    const std::uint64_t before = host.faults().calls();
    devices.deliver_records(records);
    const std::uint64_t calls = host.faults().calls() - before;
    ASSERT_EQ(queued(), full);
    // The sum is 1 + 1 + 5 + 4 = 11. A much smaller count would mean that the loop below skips
    // most of the places where a delivery can fail.
    ASSERT_GE(calls, 11u) << "lookup, fetch, five library reads and four device reads";

    for (std::uint64_t n = 1; n <= calls; ++n) {
        // The queue is refilled before the fault is set, so that the counting of calls starts with
        // the delivery and the fault cannot strike in the preparation.
        reset_queue();
        host.faults().fail_call(n, fault_injector::fault::bad_alloc);
        EXPECT_THROW(devices.deliver_records(records), std::bad_alloc) << "call " << n;
        EXPECT_TRUE(host.faults().fired()) << "call " << n;
        const auto entries = queued();
        ASSERT_GE(entries.size(), 1u) << "call " << n;
        ASSERT_LE(entries.size(), full.size()) << "call " << n;
        // A failure may leave just the old entry, or the old entry with "a" at 1, but not one with
        // "b" at 3 while "a" at 1 is missing.
        EXPECT_TRUE(std::equal(entries.begin(), entries.end(), full.begin()))
            << "call " << n << ": not a prefix of whole appends";
        // The old entry counts too, so a delivery that fails before its first append must leave
        // exactly one reference.
        EXPECT_EQ(host.component_references(), static_cast<long long>(entries.size())) << "call " << n << " leaked";
    }
    host.faults().clear();
}

// A library as it grows in practice: a few hundred artists and albums, track and disc numbers,
// with tracks that cannot match (unreadable, a field missing or empty) at random places.
TEST_F(ipodmanager_test, every_matchable_play_is_found_in_a_salted_library)
{
    // The fixed seed makes a failure repeat when the same build runs again.
    std::mt19937 random(2024);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    std::vector<tag_list> complete;
    for (int i = 0; i < 3000; ++i) {
        const std::string number = std::to_string(1 + pick(20));
        // About a quarter of the track numbers get a leading zero, so "07" and "7" both occur and
        // must stay different keys.
        complete.push_back(five("Title " + std::to_string(pick(2000)), "Artist " + std::to_string(pick(200)),
            "Album " + std::to_string(pick(300)), pick(4) == 0 ? "0" + number : number, std::to_string(1 + pick(3))));
    }
    struct salted {
        tag_list tags;
        bool readable;
    };
    std::vector<salted> library;
    for (const tag_list& tags : complete)
        library.push_back({tags, true});
    std::vector<tag_list> unmatchable;
    for (int i = 0; i < 600; ++i) {
        // The spoiled copies come from tracks that are themselves in the library. A play of such a
        // copy must still find nothing, although a track with the same remaining fields exists.
        const tag_list& like = complete[pick(3000)];
        const std::string field = tag_key_fields[pick(5)];
        switch (pick(3)) {
        case 0:
            library.push_back({without(like, field), true});
            unmatchable.push_back(without(like, field));
            break;
        case 1:
            library.push_back({with_values(like, field, {}), true});
            unmatchable.push_back(with_values(like, field, {}));
            break;
        default: {
            // The title is new, not copied from a complete track: with copied tags a readable twin
            // could match, and the play would not be unmatchable. The device track made from it
            // later is complete and finds only the unreadable library track.
            const tag_list fresh = five("Unreadable " + std::to_string(i), "Artist", "Album", "1", "1");
            library.push_back({fresh, false});
            unmatchable.push_back(fresh);
        }
        }
    }
    std::shuffle(library.begin(), library.end(), random);
    for (std::size_t i = 0; i < library.size(); ++i)
        library_track("t" + std::to_string(i), library[i].tags, library[i].readable);

    std::vector<dop::play_record> records;
    std::vector<std::pair<metadb_handle_ptr, std::uint64_t>> expected;
    for (std::uint64_t at = 0; at < 800; ++at) {
        // About a quarter of the plays cannot match. They get no expected entry, so a wrong match
        // shifts the queue or changes its size.
        if (pick(4) == 0) {
            records.push_back(devices.make_record({unmatchable[pick(static_cast<unsigned>(unmatchable.size()))], at}));
            continue;
        }
        records.push_back(devices.make_record({complete[pick(3000)], at}));
        // Keeps the device's handle, since the test does not work out which library track will be
        // chosen.
        expected.emplace_back(records.back().track, at);
    }

    devices.deliver_records(records);

    std::vector<pending_play> entries;
    the_pending_plays().for_each([&](const pending_play& p) { entries.push_back(p); });
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Compared by tags, because the random draws may put the same five values into the library
        // more than once.
        EXPECT_EQ(compare_by_tags(entries[i].track, expected[i].first), 0)
            << "entry " << i << " is not the played track";
        // Equal tags would also hold for the device's own track, so the handles must differ as
        // well.
        EXPECT_NE(entries[i].track.get(), expected[i].first.get()) << "entry " << i << " is the device's handle";
        EXPECT_EQ(entries[i].played_at, expected[i].second) << "entry " << i;
    }
    entries.clear();
    expected.clear();
}

// The handler against the simplest search there is: for each accepted record in record order,
// the first library track that compare_by_tags finds equal to the record's track, both with
// complete tags. Libraries are drawn from a small pool, so that keys repeat, with incomplete and
// unreadable tracks, values that are prefixes of each other and bytes above 0x7F.
TEST_F(ipodmanager_test, queues_what_a_brute_force_search_finds)
{
    const metadb_handle_ptr nothing;
    // Reads completeness out of the comparison: a track counts as complete when it sorts after a
    // null handle.
    auto complete = [&](const metadb_handle_ptr& t) { return compare_by_tags(t, nothing) > 0; };
    std::size_t matched = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        random_library random(seed);
        std::vector<tagged_track> pool;
        for (int i = 0; i < 60; ++i)
            pool.push_back(random.next());
        const std::size_t library_size = random.roll_below(150);
        std::vector<player_track*> library;
        for (std::size_t i = 0; i < library_size; ++i) {
            const tagged_track& t = pool[random.roll_below(pool.size())];
            // The seed is part of the id, as in "s3t17", because tracks of earlier seeds stay in
            // the library and the ids would otherwise repeat.
            library.push_back(&library_track("s" + std::to_string(seed) + "t" + std::to_string(i), t.tags, t.readable));
        }
        std::vector<dop::play_record> records;
        for (std::uint64_t at = 0; at < 40; ++at) {
            // About one play in five is a new draw that need not be in the library; the rest come
            // from the pool the library is built from, though not every pool track lands there.
            const tagged_track t = random.roll_below(5) == 0 ? random.next() : pool[random.roll_below(pool.size())];
            dop::play_record record = devices.make_record({t.tags, at});
            static_cast<player_track*>(record.track)->set_info_readable(t.readable);
            // The two rolls are independent, so a record can be refused for its flag, its value or
            // both.
            if (random.roll_below(10) == 0)
                record.flag = 0;
            if (random.roll_below(10) == 0)
                record.value = 2;
            records.push_back(record);
        }

        std::vector<std::pair<player_track*, std::uint64_t>> expected;
        for (const dop::play_record& record : records) {
            const metadb_handle_ptr played(static_cast<player_track*>(record.track));
            if (record.value != 1 || record.flag == 0 || !complete(played))
                continue;
            // The search runs in the order the tracks were added, so among tracks with equal tags
            // it settles on the earliest.
            const auto found = std::find_if(library.begin(), library.end(), [&](player_track* t) {
                const metadb_handle_ptr candidate(t);
                return complete(candidate) && compare_by_tags(candidate, played) == 0;
            });
            if (found != library.end())
                expected.emplace_back(*found, record.played_at);
        }

        devices.deliver_records(records);

        // Compares handles, not tags: queueing a later track with the same five values fails here,
        // while the previous test would let it pass.
        std::vector<std::pair<player_track*, std::uint64_t>> entries;
        the_pending_plays().for_each([&](const pending_play& p) {
            entries.emplace_back(static_cast<player_track*>(p.track.get()), p.played_at);
        });
        ASSERT_EQ(entries, expected) << "seed " << seed;
        matched += expected.size();
        // The next seed compares the whole queue with its own expectation, so no entry may remain
        // from this one.
        the_pending_plays().clear();
        // Tracks of earlier seeds stay in the library; leave them unreadable so they match nothing.
        for (player_track* t : library)
            t->set_info_readable(false);
    }
    // The 30 seeds deliver 1200 records in all. Without a lower bound, draws that hardly ever
    // match would let the test pass by comparing empty lists.
    EXPECT_GT(matched, 200u) << "the draws must match often enough to say something";
}

} // namespace
