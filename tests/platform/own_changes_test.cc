/*
 * Exercises two filters on file paths: marks saying that this program changed a path itself, which
 * count for ten seconds, and names that are ignored at any time. The time is passed in with each
 * call, so the tests step through the window by adding to one start time instead of waiting. Marks
 * are kept outside any object, so each test uses its own path prefix.
 */
#include "platform/own_changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "support/manual_clock.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

TEST(OwnChanges, MarkLastsTenSeconds) {
    test::ManualClock clock;
    auto const t0 = clock.now_monotonic();
    mark_own_change("/own/a.svg", t0);

    EXPECT_TRUE(is_recent_own_change("/own/a.svg", t0 + 3s));
    EXPECT_TRUE(is_recent_own_change("/own/a.svg", t0 + 9999ms));
    // The window is half open: 9999 ms is still recent, exactly 10 s is not.
    EXPECT_FALSE(is_recent_own_change("/own/a.svg", t0 + 10s));
    EXPECT_FALSE(is_recent_own_change("/own/other.svg", t0 + 1s));
    // A mark later than the question (another thread's clock read) counts as age zero.
    EXPECT_TRUE(is_recent_own_change("/own/a.svg", t0 - 1s));
}

TEST(OwnChanges, MarkingAgainRestartsTheWindow) {
    test::ManualClock clock;
    auto const t0 = clock.now_monotonic();
    mark_own_change("/again/a.ttf", t0);
    mark_own_change("/again/a.ttf", t0 + 8s);
    // At 17 s the first mark would be over, but the second is only 9 s old; at 18 s it is ten.
    EXPECT_TRUE(is_recent_own_change("/again/a.ttf", t0 + 17s));
    EXPECT_FALSE(is_recent_own_change("/again/a.ttf", t0 + 18s));
}

TEST(OwnChanges, ComparesPathsByComponentAndCase) {
    test::ManualClock clock;
    auto const t0 = clock.now_monotonic();
    mark_own_change("/cmp//Folder/b.svg", t0);
    // The doubled slash vanishes in a comparison by component, while "F" and "f" stay different.
    EXPECT_TRUE(is_recent_own_change("/cmp/Folder/b.svg", t0));
    EXPECT_FALSE(is_recent_own_change("/cmp/folder/b.svg", t0));
}

TEST(OwnChanges, OldMarksArePrunedOnInsert) {
    test::ManualClock clock;
    auto const t0 = clock.now_monotonic();
    mark_own_change("/prune/old.svg", t0);
    // This insert comes exactly 10 s after the old mark, which is enough for it to be dropped.
    mark_own_change("/prune/new.svg", t0 + 10s);
    // Pruned: even a question asked "back then" no longer finds it.
    EXPECT_FALSE(is_recent_own_change("/prune/old.svg", t0 + 1s));
    EXPECT_TRUE(is_recent_own_change("/prune/new.svg", t0 + 10s));
}

TEST(IgnoredFileName, HiddenTemporaryAndBackupNames) {
    struct Case {
        std::string_view name, path;
        bool ignored;
    };
    // Endings match in upper and lower case, but only at the very end of the name.
    constexpr Case cases[] = {
        {"hidden", "/g/.hidden.svg", true},
        {"staged file", "/g/.a.svg.zvn-1a2b3c4d.tmp", true},
        {"office lock", "/g/~$report.svg", true},
        {"editor backup", "/g/logo.svg~", true},
        {"single tilde", "/g/~", true},
        {"single dot", "/g/.", true},
        {"tmp upper case", "/g/LOGO.TMP", true},
        {"temp", "/g/a.Temp", true},
        {"part", "/g/a.part", true},
        {"partial", "/g/a.partial", true},
        {"crdownload", "/g/a.svg.crdownload", true},
        {"download", "/g/a.download", true},
        {"swp", "/g/a.svg.swp", true},
        {"bak", "/g/a.BAK", true},
        {"not UTF-8", "/g/caf\xe9.svg", true},
        {"no name", "/", true},
        {"ordinary", "/g/logo.svg", false},
        {"single letter", "/g/a", false},
        {"ending in the middle", "/g/a.tmp.svg", false},
        {"tilde inside", "/g/a~b.svg", false},
        {"folder", "/g/Art/", false},
        {"non-ASCII UTF-8", "/g/caf\xc3\xa9.svg", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_ignored_file_name(std::filesystem::path(std::string(c.path))), c.ignored);
        // The last name alone, as a folder's listing gives it.
        auto name = c.path;
        while (name.ends_with('/')) name.remove_suffix(1);
        // For "/" nothing is left once the slashes are stripped: rfind gives npos, npos + 1 wraps
        // to 0, and the empty name skips the check below.
        name = name.substr(name.rfind('/') + 1);
        if (!name.empty()) {
            EXPECT_EQ(is_ignored_name(name), c.ignored);
        }
    }
}

}  // namespace
}  // namespace zvn
