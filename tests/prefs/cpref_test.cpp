// The preferences page instance on the window system's controls: what it shows when it opens,
// what the host learns from it, what apply and reset do, and how its life ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "preferences_fixture.h"

namespace {

using prefs_test::list_entries;

// One playlist to create before the page opens. With unreadable set, the playlist exists and takes
// up an index, but the page gets no name for it, so list indexes and playlist indexes can differ.
struct playlist_setup {
    std::string name;
    bool unreadable = false;
};

// One row of the opening test: the first three fields set the scene, the rest say what the page
// must show and what apply must then store.
struct open_case {
    const char* title;
    std::vector<playlist_setup> playlists;
    std::string target;
    // Expected list contents from top to bottom. It is shorter than playlists where a name is
    // unreadable or too long, and selected counts in this list, not in playlists.
    std::vector<std::string> entries;
    // The selected entry, or -1.
    int selected;
    // The state right after opening: 8 where the text shown equals the stored target, 9 where the
    // two differ, even though the user has touched nothing.
    std::uint32_t state;
    // target_playlist after an apply that changes nothing else.
    std::string applied;
};

// The count is in pieces, not bytes or UTF-16 units: 1023 pieces of a two-byte letter make 2046
// bytes but 1023 units.
std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// 1023 UTF-16 units make 1024 with the terminating zero: one too many for the buffer.
const std::string too_long = repeated("a", 1023);
// With its terminating zero this makes 1023 units, which just fills the buffer.
const std::string longest = repeated("b", 1022);
const std::string too_long_accented = repeated("\xC3\xA9", 1023);
// U+1F3B5 takes two UTF-16 units: 511 of them fit, 512 do not.
const std::string longest_astral = repeated("\xF0\x9F\x8E\xB5", 511);
// 512 pairs are 1024 units, 1025 with the zero. Since each character adds two units, no such name
// can sit at exactly 1023.
const std::string too_long_astral = repeated("\xF0\x9F\x8E\xB5", 512);

// Each row gives title, playlists, target, entries, selected, state and applied. In the case-only
// row the target "recent" finds no exact name but matches "RECENT" at index 1; the text shown
// differs from the setting, so the state is 9 and apply stores "RECENT". The table copies the long
// names above, so they must stay defined before it. Literals such as "\x89" "CENTS" are split
// because C and E are hex digits and would otherwise join the escape.
const std::vector<open_case> open_cases = {
    {"target names no playlist", {{"Recent"}, {"Other"}}, "Gone", {"Recent", "Other"}, -1, 9, ""},
    {"empty target and no empty name", {{"Recent"}}, "", {"Recent"}, -1, 8, ""},
    {"empty target selects the empty name", {{"Recent"}, {""}}, "", {"Recent", ""}, 1, 8, ""},
    {"exact name", {{"Other"}, {"Recent"}}, "Recent", {"Other", "Recent"}, 1, 8, "Recent"},
    {"two playlists with the name, lower index wins", {{"Recent"}, {"Other"}, {"Recent"}}, "Recent",
        {"Recent", "Other", "Recent"}, 0, 8, "Recent"},
    {"case-only difference selects the playlist in use", {{"Other"}, {"RECENT"}}, "recent", {"Other", "RECENT"}, 1, 9,
        "RECENT"},
    {"accented case-only difference",
        {{"R\xC3\x89"
          "CENTS"}},
        "r\xC3\xA9"
        "cents",
        {"R\xC3\x89"
         "CENTS"},
        0, 9,
        "R\xC3\x89"
        "CENTS"},
    {"exact name wins over an earlier case match", {{"RECENT"}, {"Recent"}}, "Recent", {"RECENT", "Recent"}, 1, 8,
        "Recent"},
    {"name of 1023 units has no entry, the target after it is selected", {{too_long}, {"Recent"}}, "Recent", {"Recent"},
        0, 8, "Recent"},
    {"name of 1022 units is listed", {{longest}, {"Recent"}}, longest, {longest, "Recent"}, 0, 8, longest},
    {"1023 accented letters are too long", {{too_long_accented}, {"Recent"}}, "Recent", {"Recent"}, 0, 8, "Recent"},
    {"511 astral characters fit", {{longest_astral}}, longest_astral, {longest_astral}, 0, 8, longest_astral},
    {"512 astral characters do not", {{too_long_astral}, {"Recent"}}, "Recent", {"Recent"}, 0, 8, "Recent"},
    {"target too long for an entry", {{too_long}}, too_long, {}, -1, 9, ""},
    {"unreadable name has no entry, later entries keep their playlist", {{"Hidden", true}, {"Recent"}}, "Recent",
        {"Recent"}, 0, 8, "Recent"},
    {"unreadable target shows nothing", {{"Recent", true}, {"Other"}}, "Recent", {"Other"}, -1, 9, ""},
    // The playlist update stops at a name it cannot read, so the page shows no playlist either.
    {"case match behind an unreadable name", {{"Hidden", true}, {"RECENT"}}, "recent", {"RECENT"}, -1, 9, ""},
    {"no playlists", {}, "Recent", {}, -1, 9, ""},
    {"no playlists and empty target", {}, "", {}, -1, 8, ""},
    {"invalid UTF-8 is shown with U+FFFD", {{"Bad\xFF"}}, "Bad\xFF", {"Bad\xEF\xBF\xBD"}, 0, 9, "Bad\xEF\xBF\xBD"},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of open_case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const open_case& c, std::ostream* out)
{
    *out << c.title;
}

class preferences_open_test : public preferences_fixture, public ::testing::WithParamInterface<open_case> {};

TEST_P(preferences_open_test, shows_the_playlists_and_the_target)
{
    const open_case& c = GetParam();
    // Playlists are created in row order, so a playlist's position in the row is its index in the
    // host. The name is made unreadable only after creation and before the page opens.
    for (const playlist_setup& p : c.playlists)
        host.playlists().at(playlist(p.name)).name_unreadable = p.unreadable;
    target_playlist = c.target;

    window.open();
    // Filling the list and selecting the target happen from code, so none of it may reach the host
    // as an edit.
    EXPECT_EQ(window.notifications(), 0u) << "opening notified the host";
    EXPECT_EQ(list_entries(list()), c.entries);
    EXPECT_EQ(SendMessageW(list(), CB_GETCURSEL, 0, 0), c.selected);
    // No selection means empty text. The test for a negative value has to come before the cast,
    // which would turn -1 into a huge index.
    const std::string shown = c.selected < 0 ? std::string() : c.entries[static_cast<std::size_t>(c.selected)];
    EXPECT_EQ(prefs_test::dialog_item_text(page(), 1005), shown);
    EXPECT_EQ(window.state(), c.state);

    // Apply stores the text shown, whatever the target was before: for "Gone" nothing is selected,
    // so the setting becomes empty. Setting and page then agree, which brings every row to state
    // 8, and the host hears of it once even where nothing changed.
    window.apply();
    EXPECT_EQ(target_playlist.view(), c.applied);
    EXPECT_EQ(window.notifications(), 1u);
    EXPECT_EQ(window.state(), 8u);
    EXPECT_EQ(window.state_after_notification(), 8u) << "the state asked for after apply's notification";
}

INSTANTIATE_TEST_SUITE_P(cases, preferences_open_test, ::testing::ValuesIn(open_cases), [](const auto& param_info) {
    std::string name = param_info.param.title;
    // gtest allows only letters, digits and underscores in a test name, and names must be unique,
    // so two titles may not differ in punctuation alone. "exact name" becomes "exact_name". The
    // cast matters because isalnum is undefined for a negative char.
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
});

// Ties a setting to the id of the check box that edits it. The pointer refers to the live setting
// object, so tests both prepare and inspect settings through it.
struct switch_binding {
    const char* name;
    cfg_bool* setting;
    int control;
};

// The four on/off settings. The fifth setting, target_playlist, belongs to the list control 1005
// and is tested separately. A new check box needs a row here to be covered by the loops below.
const switch_binding switches[] = {
    {"manage_enabled", &manage_enabled, 1007},
    {"add_played", &add_played, 1009},
    {"remove_played", &remove_played, 1012},
    {"ipod_scrobble", &ipod_scrobble, 1001},
};

using preferences_page_test = preferences_fixture;

// Turns on exactly one setting per round. If two boxes were wired to each other's settings, the
// rounds for those two would show the wrong box checked, which a test with all settings alike
// would miss.
TEST_F(preferences_page_test, each_check_box_shows_its_own_setting)
{
    for (const switch_binding& on : switches) {
        SCOPED_TRACE(on.name);
        // Rows are compared by address, so both loops must iterate by reference; a copy would
        // equal no row and every setting would be off.
        for (const switch_binding& s : switches)
            *s.setting = &s == &on;
        window.open();
        for (const switch_binding& s : switches)
            EXPECT_EQ(checked(s.control), &s == &on) << "box " << s.control;
        EXPECT_EQ(window.state(), 8u);
        // Settings are read when a page opens, so the next round needs a new page to see its
        // values.
        window.close();
    }
}

TEST_F(preferences_page_test, two_clicks_on_a_box_go_from_8_to_9_and_back)
{
    playlist("Recent");
    target_playlist = "Recent";
    // One box starts checked while the others start clear, so the loop covers both directions: on,
    // off, on as well as off, on, off. The existing target playlist makes the page open at 8.
    ipod_scrobble = true;
    for (const switch_binding& s : switches) {
        SCOPED_TRACE(s.name);
        window.open();
        const bool before = s.setting->get();
        ASSERT_EQ(window.state(), 8u);
        window.toggle(s.control);
        EXPECT_EQ(window.notifications(), 1u);
        EXPECT_EQ(window.state_after_notification(), 9u);
        EXPECT_EQ(checked(s.control), !before);
        // The second click restores the stored value, and the state falls back to 8: it reflects
        // the difference from the settings, not whether the page was ever touched.
        window.toggle(s.control);
        EXPECT_EQ(window.notifications(), 2u);
        EXPECT_EQ(window.state_after_notification(), 8u);
        EXPECT_EQ(s.setting->get(), before) << "a click changed the setting";
        window.close();
    }
}

TEST_F(preferences_page_test, a_pick_in_the_list_notifies_once)
{
    playlist("Recent");
    playlist("Other");
    target_playlist = "Recent";
    window.open();
    window.choose("Other");
    EXPECT_EQ(window.notifications(), 1u);
    EXPECT_EQ(window.state_after_notification(), 9u);
    // Picking the stored name again is a second edit for the host, but leaves nothing to apply,
    // hence two notifications and state 8.
    window.choose("Recent");
    EXPECT_EQ(window.notifications(), 2u);
    EXPECT_EQ(window.state_after_notification(), 8u);
    EXPECT_EQ(target_playlist.view(), "Recent");
    // "recent" differs from the entry only in case. The helper refuses it before anything reaches
    // the page, so the count below stays at 2.
    EXPECT_THROW(window.choose("recent"), std::invalid_argument) << "entries are matched exactly";
    EXPECT_EQ(window.notifications(), 2u);
}

TEST_F(preferences_page_test, apply_writes_all_five_settings_and_notifies_once)
{
    playlist("Other");
    playlist("Recent");
    window.open();
    for (const switch_binding& s : switches)
        window.toggle(s.control);
    window.choose("Recent");
    // Four clicks and one pick, each with its own notification, make 5. The settings must still be
    // untouched at this point; apply then adds one notification for all five values together.
    ASSERT_EQ(window.notifications(), 5u);
    for (const switch_binding& s : switches)
        EXPECT_FALSE(s.setting->get()) << s.name << " changed before apply";

    window.apply();
    EXPECT_EQ(window.notifications(), 6u);
    for (const switch_binding& s : switches)
        EXPECT_TRUE(s.setting->get()) << s.name;
    EXPECT_EQ(target_playlist.view(), "Recent");
    EXPECT_EQ(window.state(), 8u);

    // Clearing one box and applying clears only its setting.
    window.toggle(1009);
    window.apply();
    // The click is the seventh notification and the apply the eighth.
    EXPECT_EQ(window.notifications(), 8u);
    EXPECT_FALSE(add_played);
    EXPECT_TRUE(manage_enabled);
    EXPECT_TRUE(remove_played);
    EXPECT_TRUE(ipod_scrobble);
    EXPECT_EQ(target_playlist.view(), "Recent");
}

// The page's reset tells the host once but leaves both sides alone: the edits stay in the
// controls, the settings keep their values, and so the state remains 9.
TEST_F(preferences_page_test, reset_notifies_once_and_changes_nothing)
{
    playlist("Recent");
    playlist("Other");
    target_playlist = "Recent";
    window.open();
    window.toggle(1007);
    window.choose("Other");
    ASSERT_EQ(window.notifications(), 2u);

    window.reset();
    EXPECT_EQ(window.notifications(), 3u);
    EXPECT_TRUE(checked(1007));
    EXPECT_EQ(prefs_test::dialog_item_text(page(), 1005), "Other");
    EXPECT_FALSE(manage_enabled);
    EXPECT_EQ(target_playlist.view(), "Recent");
    EXPECT_EQ(window.state(), 9u);
}

TEST_F(preferences_page_test, the_count_is_read_when_the_page_opens)
{
    const std::string ids[] = {"t0", "t1", "t2"};
    for (const std::string& id : ids)
        track(id);
    // The text says "tracks" for one play too.
    const std::pair<int, const char*> counts[] = {
        {0, "0 tracks scrobbled."}, {1, "1 tracks scrobbled."}, {2, "2 tracks scrobbled."}};
    for (const auto& [pending, text] : counts) {
        SCOPED_TRACE(pending);
        the_pending_plays().clear();
        // At most t0 and t1 are queued here, which leaves t2 for the extra play below.
        for (int i = 0; i < pending; ++i)
            queue(ids[i], 1000);
        window.open();
        EXPECT_EQ(window.count_text(), text);
        // Neither a new play nor apply refreshes the text while the page stays open.
        queue("t2", 2000);
        window.apply();
        EXPECT_EQ(window.count_text(), text);
        // Opening again without closing first gives a new page with a new count. With one play
        // pending at first, the old page keeps saying 1 and this one says 2.
        window.open();
        EXPECT_EQ(window.count_text(), std::to_string(pending + 1) + " tracks scrobbled.");
        window.close();
    }
}

// Edits that were not applied go with their page: the next one is filled from the settings again
// and its notification count starts at zero.
TEST_F(preferences_page_test, every_instance_starts_afresh)
{
    playlist("Recent");
    playlist("Other");
    target_playlist = "Recent";
    window.open();
    window.toggle(1012);
    window.choose("Other");
    window.close();

    window.open();
    EXPECT_FALSE(checked(1012));
    EXPECT_EQ(prefs_test::dialog_item_text(page(), 1005), "Recent");
    EXPECT_EQ(list_entries(list()), (std::vector<std::string>{"Recent", "Other"})) << "entries were added twice";
    EXPECT_EQ(window.state(), 8u);
    EXPECT_EQ(window.notifications(), 0u);
}

TEST_F(preferences_page_test, show_renders_the_page)
{
    playlist("Recent");
    playlist("Other");
    target_playlist = "Other";
    manage_enabled = true;
    window.open();
    EXPECT_EQ(window.show(),
        "[x] Enable manage playlist by this component.\n"
        "Target playlist: \"Other\"\n"
        "    \"Recent\"\n"
        "  > \"Other\"\n"
        "[ ] Add played songs to target playlist.\n"
        "[ ] Remove played songs from target playlist(before adding).\n"
        "[ ] Enable iPod Scrobble (requires foo_dop)\n"
        "0 tracks scrobbled.\n");
    // The setting is changed behind the open page, so it takes another open to show it. No
    // playlist is called "Gone", so the rendering reports no selection.
    target_playlist = "Gone";
    window.open();
    EXPECT_NE(window.show().find("Target playlist: (no selection)\n"), std::string::npos);
}

// Lifecycle and failures, with the host's side played by the test itself.
class preferences_instance_test : public preferences_fixture {
protected:
    // The page service is held only by a local pointer and let go on return, so the caller's
    // instance has to work without it.
    service_ptr_t<preferences_page_instance> instantiate(HWND parent_handle)
    {
        auto page = prefs_test::page_service(host);
        // The callback is a member of the fixture, not a heap object. Its count may fall to zero
        // and still be read, which is how the tests see that an instance is gone.
        return page->instantiate(parent_handle, service_ptr_t<preferences_page_callback>(&callback));
    }

    // Instances held in a test's local variables are already released when this runs, so a
    // remaining reference is one that an instance failed to give back.
    void TearDown() override
    {
        EXPECT_EQ(callback.references(), 0) << "the instance kept the callback";
        preferences_fixture::TearDown();
    }

    // Tests assign their own handler here. The callback looks it up through the fixture at each
    // notification, so a handler set after instantiate takes effect as well.
    std::function<void()> on_notified = [] {};
    preferences_page_callback_impl callback{[this] { on_notified(); }};
    // Declared last and therefore destroyed first, while the callback and the handler it calls
    // still exist.
    prefs_test::parent_window parent;
};

TEST_F(preferences_instance_test, letting_go_destroys_the_window_and_frees_the_instance)
{
    auto instance = instantiate(parent.get());
    // The handle is saved now because the instance cannot be asked for it once released.
    const HWND page = instance->get_wnd();
    ASSERT_TRUE(IsWindow(page));
    EXPECT_EQ(GetParent(page), parent.get());
    EXPECT_EQ(callback.references(), 1);
    instance.release();
    EXPECT_FALSE(IsWindow(page));
    EXPECT_EQ(callback.references(), 0);
    EXPECT_EQ(GetWindow(parent.get(), GW_CHILD), nullptr);
}

// The page answers its dialog's first message with zero, so that opening it takes the keyboard
// focus from nobody.
TEST_F(preferences_instance_test, opening_the_page_leaves_the_keyboard_focus_alone)
{
    // Starting with no focus makes any change visible: a nonzero answer to WM_INITDIALOG would let
    // the dialog manager focus a control.
    SetFocus(nullptr);
    auto instance = instantiate(parent.get());
    const HWND page = instance->get_wnd();
    ASSERT_TRUE(IsWindow(page));
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(preferences_instance_test, an_instance_outlives_its_window_until_let_go)
{
    auto instance = instantiate(parent.get());
    const HWND page = instance->get_wnd();
    // Destroying the parent takes its child windows along, so the page loses its window while the
    // test still holds the instance. From then on get_wnd returns null, and the callback is kept
    // until the instance is released.
    DestroyWindow(parent.get());
    EXPECT_FALSE(IsWindow(page));
    EXPECT_EQ(instance->get_wnd(), nullptr);
    EXPECT_EQ(callback.references(), 1) << "the instance went with its window while still held";
    EXPECT_EQ(instance->get_state(), 8u);
    instance.release();
    EXPECT_EQ(callback.references(), 0);
}

TEST_F(preferences_instance_test, without_its_window_apply_keeps_the_settings)
{
    host.playlists().create("Recent");
    // Everything is switched on because missing controls would read as unchecked and empty. If
    // apply copied from them, each of these values would be lost; with settings already off, that
    // would go unnoticed.
    manage_enabled = true;
    add_played = true;
    remove_played = true;
    ipod_scrobble = true;
    target_playlist = "Recent";
    int notified = 0;
    on_notified = [&] { ++notified; };
    auto instance = instantiate(parent.get());
    DestroyWindow(parent.get());
    ASSERT_EQ(instance->get_wnd(), nullptr);

    EXPECT_EQ(instance->get_state(), 8u);
    instance->apply();
    EXPECT_EQ(target_playlist.view(), "Recent");
    EXPECT_TRUE(manage_enabled.get() && add_played.get() && remove_played.get() && ipod_scrobble.get());
    EXPECT_EQ(instance->get_state(), 8u);
    // Apply still notifies the host, though it had nothing to write.
    EXPECT_EQ(notified, 1);
    instance.release();
}

TEST_F(preferences_instance_test, the_host_may_let_go_inside_a_notification)
{
    auto instance = instantiate(parent.get());
    const HWND page = instance->get_wnd();
    // This drops the last outside reference while the page is still handling the click. The
    // handler must not rely on the instance living on after the callback unless it holds a
    // reference itself.
    on_notified = [&] { instance.release(); };
    SendDlgItemMessageW(page, 1007, BM_CLICK, 0, 0);
    EXPECT_FALSE(instance);
    EXPECT_FALSE(IsWindow(page));
    EXPECT_EQ(callback.references(), 0);
}

TEST_F(preferences_instance_test, a_real_click_sends_exactly_one_notification)
{
    int notified = 0;
    on_notified = [&] { ++notified; };
    auto instance = instantiate(parent.get());
    const HWND page = instance->get_wnd();
    // BM_CLICK goes through the button, which flips its check mark and then sends BN_CLICKED to
    // the page, as a mouse click would. It returns only when all that is done, so the count can be
    // read at once.
    SendDlgItemMessageW(page, 1001, BM_CLICK, 0, 0);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(IsDlgButtonChecked(page, 1001), BST_CHECKED);
    // Setting a box or the selection from code is no user's edit: nothing is sent.
    CheckDlgButton(page, 1007, BST_CHECKED);
    // Index -1 clears the selection. Windows sends no selection-change notification for
    // CB_SETCURSEL.
    SendDlgItemMessageW(page, 1005, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    EXPECT_EQ(notified, 1);
    // Other notifications of the same controls are left to the dialog's default handling.
    SendMessageW(
        page, WM_COMMAND, MAKEWPARAM(1005, 3 /* CBN_SETFOCUS */), reinterpret_cast<LPARAM>(GetDlgItem(page, 1005)));
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, 1000)));
    EXPECT_EQ(notified, 1);
}

TEST_F(preferences_instance_test, an_error_in_a_handler_goes_to_the_hosts_filter)
{
    auto instance = instantiate(parent.get());
    const HWND page = instance->get_wnd();
    // The exception starts in the host's callback, inside the page's window procedure, and may not
    // travel out through SendMessageW.
    on_notified = [] { throw exception_service_duplicated(); };
    ::testing::internal::CaptureStderr();
    // WM_COMMAND is sent directly, so the box itself is not flipped. The real click further down
    // therefore checks it for the first time and leaves the state at 9.
    const LRESULT result =
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(1009, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, 1009)));
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_NE(reported.find("error in a window handler: Service duplicated"), std::string::npos) << reported;

    // The page goes on.
    int notified = 0;
    on_notified = [&] { ++notified; };
    SendDlgItemMessageW(page, 1009, BM_CLICK, 0, 0);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(instance->get_state(), 9u);
}

TEST_F(preferences_instance_test, a_parent_that_cannot_hold_the_page_fails_with_the_system_error)
{
    try {
        instantiate(nullptr);
        FAIL() << "a child dialog was made without a parent";
    } catch (const exception_win32& error) {
        EXPECT_EQ(error.get_code(), 1406u) << "ERROR_TLW_WITH_WSCHILD";
    }
    HWND gone = nullptr;
    {
        // The inner scope destroys the window and leaves only its old handle for the second
        // attempt.
        prefs_test::parent_window dead;
        gone = dead.get();
    }
    try {
        instantiate(gone);
        FAIL() << "a dialog was made inside a destroyed window";
    } catch (const exception_win32& error) {
        EXPECT_EQ(error.get_code(), 1400u) << "ERROR_INVALID_WINDOW_HANDLE";
    }
}

// Every host call that opening makes, failing in turn: the error leaves instantiate, and
// neither a window, an instance nor a reference is left behind.
TEST_F(preferences_instance_test, every_failed_host_call_leaves_nothing)
{
    playlist("Other");
    playlist("RECENT");
    // The target differs from "RECENT" only in case, so opening has to run the second, case-blind
    // search too and makes all of its host calls.
    target_playlist = "recent";
    const std::uint64_t before = host.faults().calls();
    // A run without faults counts the calls; the returned instance is dropped at the end of the
    // statement. The sum is 1 lookup, 1 count, 2 names read twice, then 1 count and 2 names: 9.
    instantiate(parent.get());
    const std::uint64_t calls = host.faults().calls() - before;
    ASSERT_EQ(calls, 9u) << "lookup, count, two names twice, then the case-blind search: count, two names";

    struct failure {
        std::uint64_t call;
        fault_injector::fault kind;
        // The text expected from what(), or null where std::bad_alloc must arrive instead.
        const char* message;
    };
    std::vector<failure> failures = {
        {1, fault_injector::fault::service_not_found, "Service not found"},
        {1, fault_injector::fault::service_duplicated, "Service duplicated"},
    };
    // Adds 9 failures to the 2 of the lookup, so 11 rounds run. If opening makes more or fewer
    // host calls, the count asserted above has to change with it.
    for (std::uint64_t n = 1; n <= calls; ++n)
        failures.push_back({n, fault_injector::fault::bad_alloc, nullptr});

    for (const failure& f : failures) {
        SCOPED_TRACE("call " + std::to_string(f.call)
            + (f.message ? std::string(": ") + f.message : std::string(": bad_alloc")));
        // Calls are numbered from this point on, so 1 is the next host call in each round.
        host.faults().fail_call(f.call, f.kind);
        try {
            instantiate(parent.get());
            ADD_FAILURE() << "instantiate succeeded";
        } catch (const std::bad_alloc&) {
            EXPECT_EQ(f.message, nullptr);
        } catch (const pfc::exception& error) {
            ASSERT_NE(f.message, nullptr);
            EXPECT_STREQ(error.what(), f.message);
        }
        // Shows that the armed call was really reached, so the checks below do not pass merely
        // because nothing failed.
        EXPECT_TRUE(host.faults().fired());
        EXPECT_EQ(GetWindow(parent.get(), GW_CHILD), nullptr) << "a window was left";
        EXPECT_EQ(callback.references(), 0) << "an instance was left";
        EXPECT_EQ(host.component_references(), 0);
    }

    // Arms the call after the last, the tenth here. Opening must succeed without reaching it,
    // which confirms that the loop covered every call.
    host.faults().fail_call(calls + 1, fault_injector::fault::bad_alloc);
    auto instance = instantiate(parent.get());
    EXPECT_FALSE(host.faults().fired()) << "opening made more host calls than counted";
    EXPECT_EQ(SendMessageW(GetDlgItem(instance->get_wnd(), 1005), CB_GETCURSEL, 0, 0), 1);
}

TEST_F(preferences_instance_test, the_window_reports_a_failed_open_and_stays_closed)
{
    // The fault hits the first host call of opening and must come out of open with its own type,
    // leaving the window closed and without a frame.
    host.faults().fail_call(1, fault_injector::fault::service_not_found);
    EXPECT_THROW(window.open(), exception_service_not_found);
    EXPECT_FALSE(window.is_open());
    EXPECT_EQ(window.frame(), nullptr);
    EXPECT_THROW(window.open("Nowhere"), std::invalid_argument);
    EXPECT_EQ(window.page_names(), (std::vector<std::string>{"Tunetrail"}));
}

} // namespace
