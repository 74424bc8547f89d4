// The self-registering listener base, against the stand-in host's registry and its faults.
#include "host/play_callback_impl_base.h"

#include <memory>

#include "component_fixture.h"
#include "host/exceptions.h"
#include "host/initquit.h"
#include "host/service_factory_base.h"
#include "unregister_failures.h"

namespace {

class counting_listener final : public play_callback_impl_base {
public:
    counting_listener() : play_callback_impl_base(flag_on_playback_new_track | flag_on_playback_stop) {}
    void on_playback_new_track(metadb_handle_ptr) override { ++m_new_tracks; }
    void on_playback_stop(play_control::t_stop_reason) override { ++m_stops; }
    int notifications() const noexcept { return m_new_tracks + m_stops; }

private:
    int m_new_tracks = 0;
    int m_stops = 0;
};

class listener_test : public component_fixture {
protected:
    void TearDown() override
    {
        // A test that fails midway leaves no link for the next one.
        host.faults().clear();
        play_callback_impl_base::unregister_detached();
        component_fixture::TearDown();
    }

    void notify()
    {
        host.playback().new_track(track_a);
        host.playback().stop(play_control::stop_reason_user);
    }

    // The linked-in component's init/quit hook, as the host finds it.
    static initquit& hook()
    {
        for (service_factory_base* r = service_factory_base::front(); r; r = r->get_next()) {
            if (guid_equal(r->get_class_guid(), initquit::class_guid)) {
                service_ptr instance;
                r->instance_create(instance);
                return *static_cast<initquit*>(instance.get());
            }
        }
        throw std::logic_error("no init/quit hook registered");
    }

    player_track& track_a = track("a");
};

TEST_F(listener_test, notifications_reach_the_listener_while_it_is_registered)
{
    auto listener = std::make_unique<counting_listener>();
    ASSERT_EQ(host.playback().registrations().size(), 1u);
    EXPECT_EQ(host.playback().registrations()[0].flags, 6u);
    notify();
    EXPECT_EQ(listener->notifications(), 2);

    listener->unregister();
    EXPECT_TRUE(host.playback().registrations().empty());
    notify();
    EXPECT_EQ(listener->notifications(), 2);
    // Freed without a host call.
    host.faults().fail_call(1, fault_injector::fault::bad_alloc);
    listener.reset();
    host.faults().clear();
    EXPECT_EQ(play_callback_impl_base::detached_count(), 0u);
}

TEST_F(listener_test, a_failed_registration_leaves_nothing_registered)
{
    host.faults().fail_call(1, fault_injector::fault::service_duplicated);
    EXPECT_THROW(counting_listener(), exception_service_duplicated);
    EXPECT_TRUE(host.playback().registrations().empty());
    EXPECT_EQ(play_callback_impl_base::detached_count(), 0u);
}

// A destructor that cannot unregister must neither throw (during unwinding that ends the
// process) nor leave the host a pointer to freed memory: what the host holds stays alive and
// inert until the module's quit takes it out, and a quit that cannot fails.
TEST_F(listener_test, a_destructor_that_cannot_unregister_leaves_the_host_an_inert_link)
{
    for (const unregister_failure& f : unregister_failures) {
        auto* listener = new counting_listener();
        host.faults().fail_call(f.call, f.kind);
        EXPECT_NO_THROW(delete listener) << f.call;
        ASSERT_EQ(host.playback().registrations().size(), 1u) << f.call;
        EXPECT_EQ(play_callback_impl_base::detached_count(), 1u) << f.call;
        // The host still calls what it holds; under the sanitizers a freed listener shows here.
        notify();

        // The quit retries; one that cannot take the link out fails and keeps it.
        host.faults().fail_call(1, fault_injector::fault::service_not_found);
        EXPECT_THROW(hook().on_quit(), exception_service_not_found) << f.call;
        EXPECT_EQ(host.playback().registrations().size(), 1u) << f.call;
        EXPECT_EQ(play_callback_impl_base::detached_count(), 1u) << f.call;
        hook().on_quit();
        EXPECT_TRUE(host.playback().registrations().empty()) << f.call;
        EXPECT_EQ(play_callback_impl_base::detached_count(), 0u) << f.call;
    }
}

TEST_F(listener_test, a_throw_during_unwinding_passes_through_a_listener_that_cannot_unregister)
{
    // A listener destroyed by an exception's unwinding, while the host's registry fails.
    EXPECT_THROW(
        {
            counting_listener listener;
            host.faults().fail_call(1, fault_injector::fault::service_not_found);
            throw std::runtime_error("unwinding");
        },
        std::runtime_error);
    EXPECT_EQ(play_callback_impl_base::detached_count(), 1u);
    play_callback_impl_base::unregister_detached();
    EXPECT_TRUE(host.playback().registrations().empty());
}

} // namespace
