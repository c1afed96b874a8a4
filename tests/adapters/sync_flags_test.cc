/*
 * Checks that the sync flag has one holder at a time and is free again once the claim leaves its
 * scope, normally or by an exception.
 */
#include "adapters/sync_flags.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

TEST(SyncRunning, OneHolderAtATimeAndReleasedOnEveryExit) {
    {
        auto claim = SyncRunningClaim::try_take();
        ASSERT_TRUE(claim.has_value());
        EXPECT_TRUE(is_sync_running());
        EXPECT_FALSE(try_take_sync_running());
        EXPECT_FALSE(SyncRunningClaim::try_take().has_value());
    }
    EXPECT_FALSE(is_sync_running());

    try {
        auto claim = SyncRunningClaim::try_take();
        // Thrown while the claim is held, so only stack unwinding can release the flag.
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(is_sync_running());
}

}  // namespace
}  // namespace zvn
