// The component linked into a program, as the tests link it, registers the same four services
// as the module: an object library drops no static registration.
#include <gtest/gtest.h>

#include <vector>

#include "capture/playback_init_quit.h"
#include "host/componentversion.h"
#include "host/dop_playback_callback.h"
#include "host/initquit.h"
#include "host/preferences_page.h"
#include "host/service_factory_base.h"

namespace {

TEST(linked_registration, holds_the_four_services_newest_first)
{
    std::vector<const GUID*> expected = {&initquit::class_guid,
        &dop::portable_device_playbackdata_callback_v2::class_guid, &preferences_page::class_guid,
        &componentversion::class_guid};
    std::size_t i = 0;
    for (service_factory_base* r = service_factory_base::front(); r; r = r->get_next(), ++i) {
        ASSERT_LT(i, expected.size());
        EXPECT_TRUE(guid_equal(r->get_class_guid(), *expected[i])) << "record " << i;
    }
    EXPECT_EQ(i, expected.size());
    EXPECT_EQ(the_tracker(), nullptr) << "registration alone creates no tracker";
}

} // namespace
