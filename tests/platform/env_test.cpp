// Environment values: a value handed to a reader stays readable, unchanged, for the run, while
// the same name is set again or dropped (the display menu re-exports values other threads hold).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/platform_test_seams.h"

namespace {

TEST(PlatformEnv, AValueGivenOutOutlivesLaterSetsOfItsName) {
    const char *name = "QM_ENV_TEST_HELD";
    // Longer than any in-place short string, so each value lives in memory of its own.
    const std::string first(40, 'a');
    platform_env_set(name, first.c_str(), 0);
    const char *held = platform_env_get(name);
    ASSERT_NE(held, nullptr);
    for (char c : {'b', 'c', 'd', 'e'}) {
        const std::string next(40, c);
        platform_env_set(name, next.c_str(), 0);
        EXPECT_EQ(platform_env_get(name), next);
    }
    platform_env_unset(name);
    EXPECT_EQ(platform_env_get(name), nullptr);
    EXPECT_EQ(held, first) << "the first reader's value changed under it";
    // Setting a value again hands out the string kept for it: re-exports do not pile up.
    platform_env_set(name, first.c_str(), 0);
    EXPECT_EQ(platform_env_get(name), held);
    platform_env_unset(name);
}

}  // namespace
