#include "services/fault_injector.h"

#include <gtest/gtest.h>

#include "services/player_host.h"

namespace {

// A session or a benchmark makes millions of host calls; a log of their names would grow with
// each and never shrink, so it is kept only when asked for.
TEST(fault_injector, keeps_no_call_log_unless_asked)
{
    player_host host;
    metadb_handle_list list;
    host.library().get_all_items(list);
    EXPECT_TRUE(host.faults().log().empty());
    EXPECT_EQ(host.faults().calls(), 1u) << "calls are counted all the same, for fail_call";

    host.faults().set_logging(true);
    host.library().get_all_items(list);
    ASSERT_EQ(host.faults().log().size(), 1u);
    EXPECT_EQ(host.faults().log().front(), "library_manager::get_all_items");
}

} // namespace
