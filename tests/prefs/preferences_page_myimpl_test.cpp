// The preferences page service as the host sees it: its identities, its answers, the
// interfaces it and its instances answer for, and its help link.
#include <gtest/gtest.h>

#include <string>

#include "host/componentversion.h"
#include "host/exceptions.h"
#include "host/preferences_page_callback.h"
#include "host/preferences_page_instance.h"
#include "host/version_info.h"
#include "preferences_fixture.h"
#include "host/guid_text.h"
#include "prefs/help_link.h"

namespace {

// Both sides recognise an interface by its GUID alone, so a changed digit would make queries for
// it fail without any compile error.
TEST(preferences_identities, interface_guids_are_the_hosts)
{
    const std::pair<GUID, const char*> guids[] = {
        {preferences_page::class_guid, "7255E8D0-3FCF-4781-B93B-D06CB88DFAFA"},
        {preferences_page_v2::class_guid, "CE4EBC9E-AB20-46F9-925F-883B084F0569"},
        {preferences_page_v3::class_guid, "D6D0F741-9F17-4DF8-9D5C-87F28B1F0E64"},
        {preferences_page_instance::class_guid, "6893A996-A816-49FE-82CE-0CB804A4CFEC"},
        {version_info::class_guid, "0C36A649-9EA0-4F48-B229-0CB2AA9AB6F4"},
    };
    for (const auto& [guid, text] : guids)
        EXPECT_EQ(format_guid(guid), text);
}

// Letters, digits and - . _ ~ pass unchanged; each other byte becomes a percent sign and two
// upper-case hex digits. Escaping works on bytes, so one accented letter gives two escapes, and
// bytes that are not valid UTF-8 are escaped as well.
TEST(preferences_help_link, query_values_are_escaped)
{
    // The accented sample is split into two literals because the c and e after \xA9 are hex digits
    // and would be read as part of the escape.
    const std::pair<const char*, const char*> cases[] = {
        {"Tunetrail", "Tunetrail"},
        {"", ""},
        {"unreserved-._~09AZaz", "unreserved-._~09AZaz"},
        {"a b", "a%20b"},
        {"x&y=z", "x%26y%3Dz"},
        {"100%", "100%25"},
        {"/?#[]@!$'()*+,;", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2B%2C%3B"},
        {"R\xC3\xA9"
         "cents",
            "R%C3%A9cents"},
        {"\x01\x7F\xFF", "%01%7F%FF"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(url_query_escape(text), escaped) << text;

    constexpr GUID page = {0x60D537FA, 0xE983, 0x4DED, {0xB2, 0xA1, 0x6F, 0x76, 0x80, 0x3E, 0xC2, 0x72}};
    // The version and the name are escaped, while the GUID needs no escaping, being only hex
    // digits and hyphens. Without escaping, the & in "A&B" would end the name value early.
    EXPECT_EQ(preferences_help_link("host 2.1 (beta)", page, "A&B"),
        "https://tunetrail.example/"
        "help?version=host%202.1%20%28beta%29&page=60D537FA-E983-4DED-B2A1-6F76803EC272&name=A%26B");
}

class preferences_service_test : public preferences_fixture {
protected:
    // The base must run first, since the page is looked up in the host it prepares.
    void SetUp() override
    {
        preferences_fixture::SetUp();
        page = prefs_test::page_service(host);
        ASSERT_TRUE(page) << "exactly one page, answering preferences_page_v3";
    }
    // Lets go of the page before the base takes its part down, the reverse of SetUp.
    void TearDown() override
    {
        page.release();
        preferences_fixture::TearDown();
    }

    service_ptr_t<preferences_page_v3> page;
};

TEST_F(preferences_service_test, answers)
{
    EXPECT_STREQ(page->get_name(), "Tunetrail");
    EXPECT_EQ(format_guid(page->get_guid()), "60D537FA-E983-4DED-B2A1-6F76803EC272");
    EXPECT_EQ(format_guid(page->get_parent_guid()), "627C0767-0793-44F8-8087-BE4934311282");
    // The page tells the host that it offers no reset; the next test shows that calling reset
    // anyway alters nothing.
    EXPECT_FALSE(page->reset_query());
    EXPECT_EQ(page->get_sort_priority(), 0.0);
}

TEST_F(preferences_service_test, reset_changes_no_setting)
{
    // Two switches are on and two off, so a reset to a single value, whichever it is, would show
    // in one pair.
    manage_enabled = true;
    ipod_scrobble = true;
    target_playlist = "Recent";
    page->reset();
    EXPECT_TRUE(manage_enabled);
    EXPECT_FALSE(add_played);
    EXPECT_FALSE(remove_played);
    EXPECT_TRUE(ipod_scrobble);
    EXPECT_EQ(target_playlist.view(), "Recent");
}

TEST_F(preferences_service_test, a_window_of_the_old_kind_is_not_implemented)
{
    prefs_test::parent_window parent;
    try {
        // Pages of this kind are made through instantiate. The older create must throw, and must
        // do so before any child window appears in the parent.
        page->create(parent.get());
        FAIL() << "an old-style window was made";
    } catch (const pfc::exception_not_implemented& error) {
        EXPECT_STREQ(error.what(), "Feature not implemented");
    }
    EXPECT_EQ(GetWindow(parent.get(), GW_CHILD), nullptr);
}

TEST_F(preferences_service_test, help_link_carries_the_hosts_version_and_the_page)
{
    // The old text shows that a successful call replaces the string rather than appending to it.
    pfc::string8 link("stale");
    EXPECT_TRUE(page->get_help_url(link));
    EXPECT_EQ(link.view(),
        "https://tunetrail.example/help?version=tunetrail-player%200.1.1&page=60D537FA-E983-4DED-B2A1-6F76803EC272"
        "&name=Tunetrail");
    EXPECT_EQ(host.version().references(), 0) << "the version service was kept";
}

// Call 1 is the service lookup, and a later host call fails with bad_alloc. The link keeps its old
// text through all three errors, so it may be written only once nothing can fail any more.
TEST_F(preferences_service_test, help_link_passes_lookup_errors_on)
{
    pfc::string8 link("stale");
    host.faults().fail_call(1, fault_injector::fault::service_not_found);
    EXPECT_THROW(page->get_help_url(link), exception_service_not_found);
    host.faults().fail_call(1, fault_injector::fault::service_duplicated);
    EXPECT_THROW(page->get_help_url(link), exception_service_duplicated);
    host.faults().fail_call(2, fault_injector::fault::bad_alloc);
    EXPECT_THROW(page->get_help_url(link), std::bad_alloc);
    EXPECT_EQ(link.view(), "stale");
}

struct query_case {
    const char* name;
    GUID guid;
    bool page_answers;
    bool instance_answers;
};

// The page answers for its own version and the two older ones, the instance only for the instance
// interface. The remaining rows, the zero GUID among them, must be refused by both.
const query_case query_cases[] = {
    {"preferences_page_v3", preferences_page_v3::class_guid, true, false},
    {"preferences_page_v2", preferences_page_v2::class_guid, true, false},
    {"preferences_page", preferences_page::class_guid, true, false},
    {"preferences_page_instance", preferences_page_instance::class_guid, false, true},
    {"preferences_page_callback", preferences_page_callback::class_guid, false, false},
    {"componentversion", componentversion::class_guid, false, false},
    {"version_info", version_info::class_guid, false, false},
    {"zero", GUID{}, false, false},
};

TEST_F(preferences_service_test, page_and_instance_answer_only_their_interfaces)
{
    prefs_test::parent_window parent;
    preferences_page_callback_impl callback([] {});
    service_ptr_t<preferences_page_instance> instance =
        page->instantiate(parent.get(), service_ptr_t<preferences_page_callback>(&callback));
    ASSERT_TRUE(instance);

    // A slot holding a reference of its own shows that a yes releases what the slot held.
    preferences_page_callback_impl marker([] {});
    for (const query_case& c : query_cases) {
        SCOPED_TRACE(c.name);
        const std::pair<service_base*, bool> objects[] = {
            {page.get(), c.page_answers}, {instance.get(), c.instance_answers}};
        for (const auto& [object, answers] : objects) {
            service_base* slot = &marker;
            // This reference belongs to the slot. A yes must release it and put the object in its
            // place; a no must leave both the slot and the count as they were.
            marker.service_add_ref();
            const bool answered = object->service_query(slot, c.guid);
            EXPECT_EQ(answered, answers);
            if (answered) {
                EXPECT_EQ(slot, object);
                EXPECT_EQ(marker.references(), 0);
                // A yes hands over a reference that the caller has to release. Kept, it would hold
                // the instance, and with it the callback, beyond the end of the test.
                slot->service_release();
            } else {
                EXPECT_EQ(slot, &marker);
                EXPECT_EQ(marker.references(), 1);
                // After a no the marker's reference is still held; dropping it starts the next
                // round from zero.
                marker.service_release();
            }
        }
    }

    // Each yes adds one reference to the instance: releasing it leaves the host's own.
    service_base* slot = nullptr;
    ASSERT_TRUE(instance->service_query(slot, preferences_page_instance::class_guid));
    // service_release returns the count that is left, here the one reference in the instance
    // pointer. Releasing that too frees the instance, and the callback's count falls to zero.
    EXPECT_EQ(slot->service_release(), 1);
    instance.release();
    EXPECT_EQ(callback.references(), 0);
}

} // namespace
