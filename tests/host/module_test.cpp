// The component as the host sees it: loaded from its module file, reached only through the
// export, the client object and the registered services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config_bytes.h"
#include "module_file.h"
#include "services/component_module.h"
#include "services/device_manager.h"
#include "host/componentversion.h"
#include "host/guid_text.h"
#include "host/exceptions.h"
#include "host/initquit.h"
#include "host/service_factory_base.h"
#include "services/player_host.h"
#include "services/simulated_clock.h"
#include "unregister_failures.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// A second handle on the loaded module, to call its export directly.
class raw_module {
public:
    // Opening a library that is already loaded gives the same image with its reference count
    // raised, so the export found here works on the same statics as the fixture's module.
    // Construct it after load().
    raw_module()
    {
#ifdef _WIN32
        m_handle = LoadLibraryW(L"tunetrail.dll");
        m_get = reinterpret_cast<foobar2000_get_interface_fn*>(
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), foobar2000_get_interface_name)));
#else
        m_handle = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
        m_get = reinterpret_cast<foobar2000_get_interface_fn*>(dlsym(m_handle, foobar2000_get_interface_name));
#endif
    }
    // Gives back just this handle's reference. The image stays mapped while the fixture's module
    // holds its own, which it does until TearDown.
    ~raw_module()
    {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(m_handle));
#else
        dlclose(m_handle);
#endif
    }
    foobar2000_get_interface_fn* get_interface() const
    {
        return m_get;
    }

private:
    // Holds an HMODULE or a dlopen handle, depending on the platform; the Windows calls need the
    // cast back.
    void* m_handle = nullptr;
    // Null when the export was not found, so callers check it first. It points into the module's
    // code and must not be called once the image is unmapped.
    foobar2000_get_interface_fn* m_get = nullptr;
};

// Compared as text with what format_guid returns, so spelling, upper case and the lack of braces
// matter. Being literals, they do not follow a GUID changed in the headers, and such a change
// shows as a failure.
constexpr const char* initquit_guid = "113773C4-B387-4B48-8BDF-AB58BC6CE538";
constexpr const char* device_callback_guid = "2F43DC1E-0EB1-4C0E-BE78-3C4DFB9EC406";
constexpr const char* preferences_page_guid = "7255E8D0-3FCF-4781-B93B-D06CB88DFAFA";
constexpr const char* componentversion_guid = "10BB3EBD-DDF7-4975-A3CC-23084829453E";

using config_bytes::settings;

class module_test : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT ends a test body. The unload comes first because the count
    // is meant to be zero once the module is gone; the reset does nothing when a test has already
    // unloaded.
    void TearDown() override
    {
        module.reset();
        EXPECT_EQ(host.component_references(), 0) << "the module kept references after unload";
    }

    // The new module is loaded before the assignment destroys an old one, so a test that reloads
    // calls module.reset() first. If the load throws, the pointer keeps its earlier value.
    void load(const std::vector<std::uint8_t>& config = {})
    {
        module = component_module::load(host, module_path(), config);
    }

    // Declared before the module, so it is destroyed after it: members go in reverse order, and
    // the module was loaded against this host.
    player_host host;
    std::unique_ptr<component_module> module;
};

TEST_F(module_test, export_returns_one_client_and_keeps_the_latest_access_object)
{
    load();
    raw_module raw;
    ASSERT_NE(raw.get_interface(), nullptr);
    // The registry passed is the fixture host's own, which outlives the module, so an access
    // object the module holds on to stays valid until the unload.
    foobar2000_client* again = raw.get_interface()(&host.registry(), nullptr);
    EXPECT_EQ(again, &module->client());
    EXPECT_EQ(raw.get_interface()(&host.registry(), nullptr), again);
}

TEST_F(module_test, client_answers_by_position)
{
    load();
    EXPECT_EQ(module->client().get_version(), 77u);
    EXPECT_FALSE(module->client().is_debug());
    // No result is checked here: the test passes if the call returns without a crash or an
    // exception.
    module->client().services_init(false);
}

TEST_F(module_test, service_list_holds_the_four_records_newest_first)
{
    load();
    std::vector<std::string> classes;
    // A null next pointer ends the list. Comparing the whole vector afterwards catches a missing,
    // extra or reordered record alike.
    for (service_factory_base* r = module->client().get_service_list(); r; r = r->get_next())
        classes.push_back(format_guid(r->get_class_guid()));
    EXPECT_EQ(classes,
        (std::vector<std::string>{initquit_guid, device_callback_guid, preferences_page_guid, componentversion_guid}));
}

TEST_F(module_test, each_record_hands_out_one_static_instance_that_never_dies)
{
    load();
    for (service_factory_base* r = module->client().get_service_list(); r; r = r->get_next()) {
        service_ptr first;
        service_ptr second;
        r->instance_create(first);
        r->instance_create(second);
        ASSERT_TRUE(first.is_valid()) << format_guid(r->get_class_guid());
        EXPECT_EQ(first.get(), second.get()) << format_guid(r->get_class_guid());
        // Two pointers are held, so a counted object would reach zero within the first few
        // releases and be destroyed. A constant 1 shows that no count is kept, which is also why
        // these unmatched releases do not upset the destructors of first and second.
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(first->service_release(), 1);
        EXPECT_EQ(first->service_add_ref(), 1);

        // It answers its own class, and replaces what the slot held.
        service_base* slot = second.get();
        EXPECT_TRUE(first->service_query(slot, r->get_class_guid())) << format_guid(r->get_class_guid());
        EXPECT_EQ(slot, first.get());
    }
}

TEST_F(module_test, version_service_refuses_other_interfaces_and_leaves_the_slot)
{
    load();
    auto versions = host.registry().all(componentversion::class_guid);
    ASSERT_EQ(versions.size(), 1u);
    // The host's address serves as a non-null value that is no service. It is compared and never
    // dereferenced, and it shows that a refused query writes nothing to the slot, not even null.
    service_base* const marker = reinterpret_cast<service_base*>(&host);
    service_base* slot = marker;
    EXPECT_FALSE(versions[0]->service_query(slot, initquit::class_guid));
    EXPECT_EQ(slot, marker);
}

TEST_F(module_test, identity_texts)
{
    load();
    auto versions = host.registry().all(componentversion::class_guid);
    ASSERT_EQ(versions.size(), 1u);
    auto* version = static_cast<componentversion*>(versions[0].get());
    pfc::string8 text;
    // Pointers to member functions let one loop run the same checks on the four getters; each call
    // through ->* goes to the object the module registered.
    const std::pair<void (componentversion::*)(pfc::string_base&), std::string> texts[] = {
        {&componentversion::get_file_name, module_file()},
        {&componentversion::get_component_name, "Tunetrail."},
        {&componentversion::get_component_version, "0.1.1"},
        {&componentversion::get_about_message, "Add played songs to target playlist and manage it"},
    };
    for (const auto& [operation, expected] : texts) {
        // The leftover text shows whether a getter replaces or appends: an appending one would
        // give "stale0.1.1" for the version.
        text.set_string("stale", 5);
        (version->*operation)(text);
        EXPECT_EQ(text.view(), expected);
        EXPECT_EQ(text.length(), expected.size());
    }
    // The file name is not fixed when the module is built: it follows the path the host last set,
    // and here comes out as the second argument.
    module->client().set_library_path("/elsewhere/renamed.dll", "renamed.dll");
    version->get_file_name(text);
    EXPECT_EQ(text.view(), "renamed.dll");
}

#ifdef _WIN32
// What Explorer's Properties and installers read of the files: the same name and version as the
// version service's, in the resources' texts and in their numbers; the player's too.
TEST(module_file_test, version_resources_carry_the_identity_texts)
{
    struct row {
        const wchar_t* file;
        DWORD type;
        const wchar_t* description;
    };
    const row rows[] = {
        {L"tunetrail.dll", VFT_DLL, L"Add played songs to target playlist and manage it"},
        {L"tunetrail-player.exe", VFT_APP, L"The stand-in host that runs the Tunetrail component from scripts"},
    };
    for (const row& r : rows) {
        // A narrow stream prints a wide string pointer as an address, so the failure messages use
        // a printable narrow form.
        const std::string file = testing::PrintToString(std::wstring(r.file));
        DWORD ignored = 0;
        // Zero means failure, and the reason is in GetLastError. The size is also what the buffer
        // for the next call must hold.
        const DWORD size = GetFileVersionInfoSizeW(r.file, &ignored);
        ASSERT_NE(size, 0u) << file << ": no version resource, error " << GetLastError();
        std::vector<char> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(r.file, 0, size, block.data())) << file;

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The query returns a pointer into block instead of a copy, so block must stay alive and
        // unchanged while fixed and the values below are read.
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) << file;
        ASSERT_GE(length, sizeof *fixed) << file;
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu) << file;
        for (const DWORD version : {fixed->dwFileVersionMS, fixed->dwProductVersionMS})
            EXPECT_EQ(version, 0x00000001u) << file; // 0.1
        for (const DWORD version : {fixed->dwFileVersionLS, fixed->dwProductVersionLS})
            EXPECT_EQ(version, 0x00010000u) << file; // .1.0
        EXPECT_EQ(fixed->dwFileType, r.type) << file;

        const std::pair<const wchar_t*, std::wstring> texts[] = {
            {L"ProductName", L"Tunetrail."},
            {L"ProductVersion", L"0.1.1"},
            {L"FileVersion", L"0.1.1"},
            {L"FileDescription", r.description},
            {L"OriginalFilename", r.file},
        };
        for (const auto& [name, expected] : texts) {
            // The string table is named by language and code page in hex: 0409 is US English and
            // 04B0 is 1200, Unicode. Resources built under another pair would not be found by this
            // key.
            const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
            wchar_t* value = nullptr;
            ASSERT_TRUE(VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
                << file << ": " << testing::PrintToString(std::wstring(name));
            EXPECT_EQ(std::wstring(value), expected) << file << ": " << testing::PrintToString(std::wstring(name));
        }
    }
}
#endif

TEST_F(module_test, init_starts_one_tracker_and_quit_retires_it)
{
    load();
    // load() has already run the module's init hook, so the tracker is there before the test calls
    // anything itself.
    ASSERT_EQ(host.playback().registrations().size(), 1u);
    // 6 is the new-track and stop flags combined, the same value a listener asking for those two
    // gets.
    EXPECT_EQ(host.playback().registrations()[0].flags, 6u);

    auto hooks = host.registry().all(initquit::class_guid);
    ASSERT_EQ(hooks.size(), 1u);
    // The hook is called a second time by hand while the first tracker lives; it must notice that
    // one and register nothing.
    static_cast<initquit*>(hooks[0].get())->on_init();
    EXPECT_EQ(host.playback().registrations().size(), 1u) << "a second init registered another tracker";

    // The tracker holds the playing track until quit lets it go.
    host.library().add("a", {{"TITLE", {"A"}}}, 100);
    host.playback().new_track(*host.library().find("a"));
    EXPECT_EQ(host.component_references(), 1);
    module->quit();
    EXPECT_TRUE(host.playback().registrations().empty());
    EXPECT_EQ(host.component_references(), 0);

    // After an unload and a reload, init creates a new tracker.
    module.reset();
    load();
    EXPECT_EQ(host.playback().registrations().size(), 1u);
}

TEST_F(module_test, failed_init_leaves_no_tracker_and_a_later_init_tries_again)
{
    load();
    // Retires the tracker that load() made; with it still alive, on_init would have nothing to
    // create and the faults below would not be met.
    module->quit();
    ASSERT_TRUE(host.playback().registrations().empty());
    auto hooks = host.registry().all(initquit::class_guid);
    auto* hook = static_cast<initquit*>(hooks[0].get());
    for (auto fault : {fault_injector::fault::service_not_found, fault_injector::fault::service_duplicated}) {
        // The count starts when the fault is armed, so 1 means the next host call. It fires once,
        // which is why the on_init after the loop succeeds without clearing anything.
        host.faults().fail_call(1, fault);
        EXPECT_ANY_THROW(hook->on_init());
        EXPECT_TRUE(host.playback().registrations().empty());
    }
    hook->on_init();
    EXPECT_EQ(host.playback().registrations().size(), 1u);
    module->quit();
}

TEST_F(module_test, write_configuration_emits_all_five_records_in_list_order)
{
    load();
    // Loading with no configuration leaves the defaults, and the bytes are compared whole, so the
    // order of the records counts as much as their values.
    EXPECT_EQ(module->write_config(), settings(false, "", false, false, false));
}

TEST_F(module_test, configuration_survives_an_unload_and_reload)
{
    // The literal is split because a hex escape takes in every hex digit after it: written as one,
    // \xA9 would swallow the "ce" of "cents". The bytes C3 A9 are é in UTF-8.
    load(settings(true,
        "R\xC3\xA9"
        "cents",
        true, false, true));
    module->quit();
    const std::vector<std::uint8_t> written = module->write_config();
    EXPECT_EQ(written,
        settings(true,
            "R\xC3\xA9"
            "cents",
            true, false, true));
    module.reset();

    load();
    // Loaded without the saved bytes, the module is back at its defaults, so the match after the
    // next load can come from nothing but the bytes passed in.
    EXPECT_EQ(module->write_config(), settings(false, "", false, false, false)) << "an unload keeps nothing";
    module.reset();
    load(written);
    EXPECT_EQ(module->write_config(), written);
}

TEST_F(module_test, local_plays_reach_the_target_playlist_through_the_loaded_module)
{
    load(settings(true, "Recent", true, true, false));
    // Created after the load, so the module cannot have settled on the playlist during init; it
    // has to find it by name later.
    const std::uint32_t recent = host.playlists().create("Recent");
    host.library().add("a", {{"TITLE", {"A"}}}, 200);
    host.library().add("b", {{"TITLE", {"B"}}}, 200);
    host.playback().new_track(*host.library().find("a"));
    // The factor turns seconds into 100 ns ticks: 170 s is 1,700,000,000 ticks. The simulated
    // clock jumps, so the test does not wait.
    simulated_clock::advance(170 * 10'000'000ull);
    // Starting b ends the play of a, and that is when a is written. b has only just begun, so the
    // playlist holds one item.
    host.playback().new_track(*host.library().find("b"));
    ASSERT_EQ(host.playlists().at(recent).items.size(), 1u);
    EXPECT_EQ(host.playlists().at(recent).items[0].track->id(), "a");
}

TEST_F(module_test, device_plays_waiting_at_quit_reach_the_playlist_before_the_host_saves)
{
    load(settings(true, "Recent", true, true, true));
    const std::uint32_t recent = host.playlists().create("Recent");
    const std::vector<player_track::tag> early = {
        {"TITLE", {"Early"}}, {"ARTIST", {"A"}}, {"ALBUM", {"B"}}, {"TRACKNUMBER", {"1"}}, {"DISCNUMBER", {"1"}}};
    const std::vector<player_track::tag> late = {
        {"TITLE", {"Late"}}, {"ARTIST", {"A"}}, {"ALBUM", {"B"}}, {"TRACKNUMBER", {"2"}}, {"DISCNUMBER", {"1"}}};
    host.library().add("early", early, 100);
    host.library().add("late", late, 100);
    // Delivered out of order on purpose: late carries 20 and early 10. The check after quit
    // expects early first, so the flush orders plays by that number and not by arrival.
    device_manager(host).deliver({{late, 20}, {early, 10}});
    // Delivery alone writes nothing; the plays are still queued, so what appears later is the work
    // of quit.
    ASSERT_TRUE(host.playlists().at(recent).items.empty());

    module->quit();

    std::vector<std::string> ids;
    for (const auto& item : host.playlists().at(recent).items)
        ids.push_back(item.track->id());
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "late"}));
    // Zero while the module is still loaded: after the flush neither the queue nor the tracker
    // holds on to a host object.
    EXPECT_EQ(host.component_references(), 0);
}

TEST_F(module_test, a_quit_whose_flush_fails_changes_nothing_and_the_next_quit_tries_again)
{
    load(settings(true, "Recent", true, true, true));
    const std::uint32_t recent = host.playlists().create("Recent");
    const std::vector<player_track::tag> device = {
        {"TITLE", {"D"}}, {"ARTIST", {"A"}}, {"ALBUM", {"B"}}, {"TRACKNUMBER", {"1"}}, {"DISCNUMBER", {"1"}}};
    host.library().add("d", device, 100);
    host.library().add("a", {{"TITLE", {"A"}}}, 100);
    host.library().add("b", {{"TITLE", {"B"}}}, 100);
    device_manager(host).deliver({{device, 5}});
    host.playback().new_track(*host.library().find("a"));

    // The flush's lookup of the playlist service fails: the error reaches the host, and the
    // tracker stays registered with the play still queued behind it.
    host.faults().fail_call(1, fault_injector::fault::service_not_found);
    EXPECT_THROW(module->quit(), exception_service_not_found);
    ASSERT_EQ(host.playback().registrations().size(), 1u) << "the tracker was retired";
    // The host still holds a pointer into the module's code through the registered tracker, so
    // unloading now would leave it dangling.
    EXPECT_FALSE(module->can_unload());

    // So the session goes on recording: the next local play writes the queued one first.
    simulated_clock::advance(90 * 10'000'000ull);
    host.playback().new_track(*host.library().find("b"));
    std::vector<std::string> ids;
    for (const auto& item : host.playlists().at(recent).items)
        ids.push_back(item.track->id());
    // The device play d was queued before a finished, and writing a flushes the queue first, hence
    // d then a.
    EXPECT_EQ(ids, (std::vector<std::string>{"d", "a"}));

    // The injected fault has already fired, so this quit runs its full course.
    module->quit();
    EXPECT_TRUE(host.playback().registrations().empty());
    EXPECT_EQ(host.component_references(), 0);
    EXPECT_TRUE(module->can_unload());
}

TEST_F(module_test, a_tracker_the_host_cannot_unregister_stays_registered_and_alive)
{
    load();
    host.library().add("a", {{"TITLE", {"A"}}}, 100);
    host.library().add("b", {{"TITLE", {"B"}}}, 100);
    host.playback().new_track(*host.library().find("a"));

    // With nothing queued, quit's host calls are the registry lookup and the unregistration.
    const char* playing = "a";
    // For each entry, f.call says which of quit's host calls fails: 1 is the lookup, 2 the
    // unregistration itself.
    for (const unregister_failure& f : unregister_failures) {
        host.faults().fail_call(f.call, f.kind);
        EXPECT_ANY_THROW(module->quit()) << f.call;
        ASSERT_EQ(host.playback().registrations().size(), 1u) << f.call;
        EXPECT_EQ(host.component_references(), 1) << "the tracker let go of its track at call " << f.call;
        EXPECT_FALSE(module->can_unload());
        // The host still calls the tracker: it must be alive.
        playing = playing[0] == 'a' ? "b" : "a";
        host.playback().new_track(*host.library().find(playing));
    }
    static_cast<initquit*>(host.registry().all(initquit::class_guid)[0].get())->on_init();
    EXPECT_EQ(host.playback().registrations().size(), 1u) << "init made a second tracker beside the live one";

    // A later quit tries again and succeeds.
    module->quit();
    EXPECT_TRUE(host.playback().registrations().empty());
    EXPECT_EQ(host.component_references(), 0);
    EXPECT_TRUE(module->can_unload());
}

// Device plays wait in the queue until the next flush; a quit whose listener removal fails has
// written them already, so none is lost whatever the host does next, and the next quit, which
// removes the listener, writes none twice.
TEST_F(module_test, a_quit_whose_listener_removal_fails_has_written_the_queued_plays)
{
    load(settings(true, "Recent", true, true, true));
    const std::uint32_t recent = host.playlists().create("Recent");
    const std::vector<player_track::tag> device = {
        {"TITLE", {"D"}}, {"ARTIST", {"A"}}, {"ALBUM", {"B"}}, {"TRACKNUMBER", {"1"}}, {"DISCNUMBER", {"1"}}};
    host.library().add("d", device, 100);
    // Reads the playlist anew at each call, so the same lambda serves before and after a quit.
    const auto ids_in_recent = [&] {
        std::vector<std::string> ids;
        for (const auto& item : host.playlists().at(recent).items)
            ids.push_back(item.track->id());
        return ids;
    };

    // The host calls a quit makes before the listener's removal, read from one that succeeds.
    host.faults().set_logging(true);
    device_manager(host).deliver({{device, 5}});
    // Drops the calls made by the delivery, so that index 0 of the log is the first host call of
    // quit.
    host.faults().clear_log();
    module->quit();
    const auto& log = host.faults().log();
    const auto removal = std::find(log.begin(), log.end(), "play_callback_manager::unregister_callback");
    ASSERT_NE(removal, log.end());
    // Guards the subtraction below: with the removal at index 0, the unsigned result would wrap to
    // a huge call number.
    ASSERT_GE(removal - log.begin(), 1);
    // The call before the removal is the lookup of the registry it is made in.
    const auto calls_before = static_cast<std::uint64_t>(removal - log.begin()) - 1;
    // The measured quit retired its tracker, so the loop needs a new one. calls_before is worked
    // out first, since this init makes host calls of its own.
    static_cast<initquit*>(host.registry().all(initquit::class_guid)[0].get())->on_init();

    for (const unregister_failure& f : unregister_failures) {
        // Without clearing, the "d" of the round before would still be there and the comparison
        // with a single "d" would fail.
        host.playlists().at(recent).items.clear();
        device_manager(host).deliver({{device, 5}});
        // Suppose the removal was at index 5 of the log: calls_before is 4, so f.call 1 fails the
        // fifth call, the registry lookup, and f.call 2 the sixth, the removal. The flush lies
        // before both and completes.
        host.faults().fail_call(calls_before + f.call, f.kind);
        EXPECT_ANY_THROW(module->quit()) << f.call;
        EXPECT_TRUE(host.faults().fired()) << f.call;
        EXPECT_EQ(ids_in_recent(), std::vector<std::string>{"d"}) << "a queued play was not written at call " << f.call;
        ASSERT_EQ(host.playback().registrations().size(), 1u) << f.call;
    }
    // The playlist is not cleared before this quit, so the single "d" below is the last round's; a
    // play left in the queue would show as a second one.
    module->quit();
    EXPECT_EQ(ids_in_recent(), std::vector<std::string>{"d"});
    EXPECT_TRUE(host.playback().registrations().empty());
    EXPECT_EQ(host.component_references(), 0);
}

TEST_F(module_test, a_failed_init_runs_no_quit_and_unloads)
{
    host.faults().set_logging(true);
    // Armed before the load, so it hits the first host call of the init hook that load() runs.
    host.faults().fail_call(1, fault_injector::fault::service_not_found);
    try {
        load();
        FAIL() << "the load succeeded";
    } catch (const module_error& e) {
        // The loader wraps the hook's exception in its own type; the text must still name the
        // stage and carry the original message.
        EXPECT_NE(std::string(e.what()).find(": init: Service not found"), std::string::npos) << e.what();
    }
    // The failed lookup is itself logged, so a single entry means nothing called the host after
    // it.
    EXPECT_EQ(host.faults().log(), (std::vector<std::string>{"service_lookup"})) << "a quit hook ran";
    EXPECT_TRUE(host.registry().all(initquit::class_guid).empty());
}

TEST_F(module_test, the_loader_runs_only_its_own_modules_hooks)
{
    // Lives on the stack, so its reference counting is a constant 1 and releases cannot delete it.
    struct counting_hook : initquit {
        int service_add_ref() noexcept override { return 1; }
        int service_release() noexcept override { return 1; }
        bool service_query(service_base*&, const GUID&) override { return false; }
        void on_init() override { ++inits; }
        void on_quit() override { ++quits; }
        int inits = 0;
        int quits = 0;
    } other;
    // Registered before the load, so a loader that ran every init hook in the registry would count
    // up here.
    host.registry().add(initquit::class_guid, &other);
    load();
    module->quit();
    EXPECT_EQ(other.inits, 0);
    EXPECT_EQ(other.quits, 0);
    module.reset();
    // Takes out the service that was added without an owner before other goes out of scope, so the
    // registry is not left with a pointer to a dead object.
    host.registry().remove_owned_by(nullptr);
}

} // namespace
