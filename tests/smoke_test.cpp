#include <gtest/gtest.h>

#include <string>

// Proves the test machinery itself: compiler, GoogleTest and CTest (Wine on win32).
TEST(smoke, string_concatenation_works)
{
    std::string const joined = std::string("tune") + "trail";
    EXPECT_EQ(joined, "tunetrail");
}
