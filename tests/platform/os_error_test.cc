/*
 * Checks that an errno value becomes the system's message with the number after it in brackets.
 */
#include "platform/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace zvn {
namespace {

TEST(OsError, IsTheSystemMessageAndTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace zvn
