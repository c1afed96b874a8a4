/*
 * Follows a log message through the filter by level and target, the formatting with redaction, and
 * the delivery to a tap or to the log file. Filter and format are tested by plain calls with
 * tables. The other tests go through state shared by the whole process: the tap, the installed
 * logger and the crash hook. A logger can be installed only once, so the calls in the file logger
 * test depend on their order, and the crash is provoked in a child process.
 */
#include "logging/logging.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(Logging, FormatsTimeLevelTargetAndRedactedMessage) {
    // The 700 ms are cut off, not rounded: the expected text says 05Z, where rounding would give
    // 06Z.
    auto at = sys_days{std::chrono::year{2026} / 3 / 1} + 10h + 0min + 5s + 700ms;
    struct Case {
        LogLevel level;
        std::string_view message;
        std::string_view expected;
    };
    // INFO and WARN are padded to the five letters of ERROR, so the targets line up. A line break
    // in the message passes through, and the second line gets no prefix.
    Case const cases[] = {
        {LogLevel::Info, "hello", "2026-03-01T10:00:05Z INFO  zvn_desktop_lib::app hello"},
        {LogLevel::Warn, "hello", "2026-03-01T10:00:05Z WARN  zvn_desktop_lib::app hello"},
        {LogLevel::Error, "hello", "2026-03-01T10:00:05Z ERROR zvn_desktop_lib::app hello"},
        {LogLevel::Info, "sent token=abc", "2026-03-01T10:00:05Z INFO  zvn_desktop_lib::app sent token=[redacted]"},
        {LogLevel::Info, "two\nlines", "2026-03-01T10:00:05Z INFO  zvn_desktop_lib::app two\nlines"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_log_line(at, c.level, "zvn_desktop_lib::app", c.message), c.expected);
    }
}

TEST(Logging, FiltersLevelsByTarget) {
    struct Case {
        std::string_view target;
        LogLevel level;
        bool written;
    };
    // Info is the lowest level written in general, Warn for the HTTP targets. A target lies below
    // another when :: follows the other's full name, which is why curl::tls is held back and
    // curlish is not.
    Case const cases[] = {
        {"zvn_desktop_lib::sync", LogLevel::Info, true},
        {"zvn_desktop_lib::sync", LogLevel::Debug, false},
        {"zvn_desktop_lib", LogLevel::Trace, false},
        {HttpClientTarget, LogLevel::Info, false},
        {HttpClientTarget, LogLevel::Warn, true},
        {HttpProtocolTarget, LogLevel::Info, false},
        {"curl::tls", LogLevel::Info, false},  // below the HTTP client's target
        {"curlish", LogLevel::Info, true},     // a longer name is not below it
        {"some_library", LogLevel::Info, true},
        {"some_library", LogLevel::Debug, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " " << log_level_name(c.level));
        EXPECT_EQ(log_enabled(c.level, c.target), c.written);
    }
}

TEST(Logging, HandsFilteredFormattedLinesToATap) {
    test::LogCapture capture;
    log_info("zvn_desktop_lib::deferred", "waiting to write {} ({})", "a.ttf", "fonts");
    log_debug("zvn_desktop_lib::deferred", "not written");
    log_info(HttpClientTarget, "connected");
    log_warn(HttpClientTarget, "retrying https://x.test/a?sig=1");

    auto lines = capture.lines();
    // Four calls leave two lines: the debug call and the Info call of the HTTP client are dropped
    // before the tap.
    ASSERT_EQ(lines.size(), 2u);
    // Only the end is compared, since the line starts with the real time of the call.
    EXPECT_TRUE(lines[0].ends_with(" INFO  zvn_desktop_lib::deferred waiting to write a.ttf (fonts)"));
    EXPECT_TRUE(lines[1].ends_with(" WARN  curl retrying https://x.test/a?[redacted]"));
}

TEST(Logging, StartsAFileLoggerOnce) {
    test::TempDir dir;
    // A plain file stands where a parent folder is needed, so the log folder cannot be created
    // below it.
    std::ofstream(dir.path() / "file") << "x";
    auto blocked = init_logging(dir.path() / "file" / "logs");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");

    // A log folder made open to all by an older version is made the user's own.
    auto folder = dir.path() / "share" / "com.zelvane.desktop" / "logs";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    // The failed call above must not have used up the single installation, or this one would be
    // refused.
    ASSERT_TRUE(init_logging(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    log_info("zvn_desktop_lib::app", "Zelvane Desktop {} starting on {}.", "0.3.0", "linux (x86_64)");
    // Read while the logger is still installed, so the line must have reached the file by the time
    // log_info returns.
    std::ifstream in(folder / "zvn-desktop.log");
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(content.ends_with(" INFO  zvn_desktop_lib::app Zelvane Desktop 0.3.0 starting on linux (x86_64).\n"))
        << content;

    // Even a different folder is refused, as the limit is one logger for the process and not one
    // for each folder.
    auto again = init_logging(dir.path() / "other");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "a logger is already installed");
}

TEST(LoggingDeathTest, UncaughtExceptionLogsPanicBeforeThePreviousHook) {
    // EXPECT_DEATH runs this in a child process, so the tap, the hook and the crash do not touch
    // the other tests.
    auto crash = [] {
        set_log_tap([](LogLevel, std::string_view, std::string_view line) {
            // A string_view need not end in a zero byte, so its length goes along as the
            // precision, which printf takes as an int.
            std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        });
        install_log_crash_hook();
        // An exception that leaves a thread's function ends in std::terminate, so the process dies
        // here and not in the test body.
        std::thread([] { throw std::runtime_error("disk on fire"); }).join();
    };
    // The pattern wants the log line first and the standard library's own message later, so the
    // hook has to pass control on to the handler it replaced. The group in the middle also spans
    // line breaks.
    EXPECT_DEATH(crash(),
                 "ERROR zvn_desktop_lib::logging panic: thread .* terminated by an uncaught exception: disk on fire"
                 "(.|\n)*terminate called after throwing");
}

}  // namespace
}  // namespace zvn
