// A texture pack's creation with memory running out, for both pack layouts: the C entry is
// called with each of its allocations failing in turn (the program carries the replaced
// operator new, alloc_failure.h).
#pragma once
#include <gtest/gtest.h>

#include "alloc_failure.h"

namespace contenttest {

// create(&pack, error, size) is a pack's creation entry and Owner the pack's owning handle. A
// run in which an allocation failed answers 0 with no pack and the exception's text
// ("std::bad_alloc"), and throws nothing; the last run, in which nothing failed, answers 1 and
// hands its pack to whole(). More than ten allocations fail on the way.
template <class Owner, class Create, class Whole>
void creation_fails_in_turn(Create create, Whole whole) {
    int failures = 0;
    typename Owner::pointer made = nullptr;
    char error[128];
    int rc = -1;
    qmtest::alloc_fail_in_turn(
        [&] {
            made = nullptr;
            error[0] = '\0';
            rc = create(&made, error, sizeof error);
        },
        [&](bool failed, bool threw) {
            const Owner pack(made);
            ASSERT_FALSE(threw);
            if (!failed) {
                ASSERT_EQ(rc, 1) << error;
                whole(pack.get());
                return;
            }
            ++failures;
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(made, nullptr);
            EXPECT_STREQ(error, "std::bad_alloc");
        });
    EXPECT_GT(failures, 10);
}

}  // namespace contenttest
