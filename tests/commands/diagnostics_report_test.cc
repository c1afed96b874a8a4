/*
 * Checks the diagnostics report as exact text, and how the newest lines are read from log files.
 * The report tests start from one filled set of facts, change the fields under test, format them
 * and split the result into lines to compare. The current time is a field of those facts, so the
 * same facts give the same text. The log tests write files into a temporary folder and read them
 * back, which settles how rotated files join, how much of a large file is read and how bytes are
 * repaired.
 */
#include "commands/diagnostics_report.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/build_info.h"
#include "base/rfc3339.h"
#include "base/uuid.h"
#include "platform/host.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

UtcTime time_at(std::string_view text) { return parse_rfc3339(text).value(); }

// Cuts the text at line feeds and keeps empty lines, so "a\n\nb\n" gives "a", "" and "b". Text
// after the last line feed is not returned; it leaves start short of the size and fails the
// expectation below.
std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
    return lines;
}

// The starting point for the report tests. Counts in the report follow from the containers here:
// two selected hashes read as "Selected for upload: 2" and the one font error as "Recent font
// problems (1)". A change here shows up in the full comparison below.
DiagnosticsFacts connected_facts() {
    DiagnosticsFacts facts;
    facts.config.installationId = parse_uuid("9d7a3c1e-2b4f-4e6a-8c0d-1f3e5a7b9c02").value();
    facts.config.deviceId = parse_uuid("c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03").value();
    facts.config.deviceName = "Workshop PC";
    facts.config.serverUrl = "https://zelvane.example";
    facts.config.lastSyncAt = time_at("2026-03-01T12:00:00.250Z");
    facts.config.syncFailures = 2;
    facts.config.remoteFontCount = 7;
    facts.config.selectedLocalFontHashes = {std::string(64, 'a'), std::string(64, 'b')};
    facts.config.changeCursor = "c-41";
    facts.config.recentFontErrors = {{FontOperation::Install, "Brush.ttf", "Disk full.", time_at("2026-03-01T11:00:00Z")}};
    facts.connected = true;
    facts.syncRunning = true;
    facts.changeFeedAvailable = true;
    facts.launchAtLogin = true;
    // In order: a manual sync due in 2,500 ms with one request waiting, the change-feed poll in
    // 60,000 ms, and no write retry. They print as 2.5s, 60.0s and none.
    facts.scheduler = SchedulerSnapshot{"manual", 2500, 1, 60000, std::nullopt};
    facts.update = DiagnosticsUpdate{true, "0.4.0", time_at("2026-03-01T10:00:00Z"), std::nullopt};
    facts.logFolder = "/var/tmp/zvn-logs";
    facts.logLines = {"first line", "second line"};
    facts.now = time_at("2026-03-01T12:30:00Z");
    return facts;
}

// Compares the whole text, so a moved, added or reworded line fails here. Times given with Z come
// out with +00:00, and a fraction is kept when there is one: 12:00:00.250 against 12:30:00. The
// empty list of waiting writes still prints its heading with a zero. The OS line ties this test to
// x86-64 Linux.
TEST(DiagnosticsReport, ListsEverySectionInOrder) {
    auto const report = format_diagnostics_report(connected_facts());
    EXPECT_EQ(lines_of(report), (std::vector<std::string>{
                                    "Zelvane Desktop " + std::string{program_version()},
                                    "Generated: 2026-03-01T12:30:00+00:00",
                                    "OS: linux (x86_64)",
                                    "Server: https://zelvane.example",
                                    "Device: c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03 (Workshop PC)",
                                    "Installation: 9d7a3c1e-2b4f-4e6a-8c0d-1f3e5a7b9c02",
                                    "Connected: yes   Syncing now: yes   Auto-sync: yes   Paused from website: no",
                                    "Launch at login: yes",
                                    "",
                                    "== Sync ==",
                                    "Last successful sync: 2026-03-01T12:00:00.250+00:00",
                                    "Last error: none",
                                    "Consecutive failures: 2   Next automatic retry: never",
                                    "Change feed: available   Cursor: c-41   Pending cursor: none",
                                    "Catalog fonts: 7   Selected for upload: 2",
                                    "",
                                    "== Scheduler ==",
                                    "Pending sync: manual due in 2.5s (1 waiting)",
                                    "Next change-feed poll: in 60.0s   Next write retry: none",
                                    "",
                                    "== Waiting writes (0) ==",
                                    "",
                                    "== Recent font problems (1) ==",
                                    "- 2026-03-01T11:00:00+00:00 Install Brush.ttf: Disk full.",
                                    "",
                                    "== Updates ==",
                                    "Enabled: yes   Available: 0.4.0   Last checked: 2026-03-01T10:00:00+00:00   Error: none",
                                    "",
                                    "== Log (last 2 lines of /var/tmp/zvn-logs) ==",
                                    "first line",
                                    "second line",
                                }));
}

TEST(DiagnosticsReport, ShowsTheUnconnectedAndUnknownForms) {
    auto facts = connected_facts();
    // The device id and the connected flag are separate facts and feed separate lines, so both
    // have to change to describe an unconnected computer.
    facts.config.deviceId.reset();
    facts.connected = false;
    facts.launchAtLogin.reset();
    facts.scheduler = SchedulerSnapshot{};
    facts.config.connectionNotice = "This computer was disconnected.";
    facts.logFolder.reset();
    facts.logLines.clear();
    auto const lines = lines_of(format_diagnostics_report(facts));
    auto has = [&](std::string const& line) { return std::ranges::find(lines, line) != lines.end(); };
    EXPECT_TRUE(has("Device: not connected (Workshop PC)"));
    EXPECT_TRUE(has("Connected: no   Syncing now: yes   Auto-sync: yes   Paused from website: no"));
    EXPECT_TRUE(has("Launch at login: unknown"));
    EXPECT_TRUE(has("Connection notice: This computer was disconnected."));
    EXPECT_TRUE(has("Pending sync: none"));
    EXPECT_TRUE(has("Next change-feed poll: none   Next write retry: none"));
    // The count is that of the lines held, and with none the heading itself ends the report.
    EXPECT_EQ(lines.back(), "== Log (last 0 lines of unavailable) ==");
}

TEST(DiagnosticsReport, ListsTheFirst25EntriesAndCountsThemAll) {
    auto facts = connected_facts();
    for (int i = 0; i < 30; ++i) {
        facts.pendingWrites.push_back(PendingWriteInfo{"fonts", "replace", "font" + std::to_string(i) + ".ttf", "/f",
                                                       time_at("2026-03-01T09:00:00Z"), 3, time_at("2026-03-01T09:01:00Z"),
                                                       "The file is in use."});
        // These join the one error already in the facts, so the heading counts 31 while 25 entries
        // are printed.
        facts.config.recentFontErrors.push_back(
            {FontOperation::Upload, "up" + std::to_string(i) + ".otf", "Too large.", time_at("2026-03-01T08:00:00Z")});
    }
    auto const lines = lines_of(format_diagnostics_report(facts));
    auto const writes = std::ranges::find(lines, "== Waiting writes (30) ==");
    // Must stop the test when the heading is absent, since the indexing below would go past the
    // end.
    ASSERT_NE(writes, lines.end());
    // Offset 0 is the heading, so entries run from 1 to 25 (font0 to font24) and offset 26 is the
    // blank line before the next section. Without the limit, font25 would stand there.
    EXPECT_EQ(writes[1], "- replace font0.ttf since 2026-03-01T09:00:00+00:00 (attempt 3): The file is in use.");
    EXPECT_EQ(writes[25], "- replace font24.ttf since 2026-03-01T09:00:00+00:00 (attempt 3): The file is in use.");
    EXPECT_EQ(writes[26], "");
    auto const problems = std::ranges::find(lines, "== Recent font problems (31) ==");
    ASSERT_NE(problems, lines.end());
    EXPECT_EQ(problems[26], "");
}

// The report leaves the program as a whole, so a secret anywhere in it is redacted, also one in a
// field that no log line would carry.
TEST(DiagnosticsReport, RedactsTheWholeText) {
    auto facts = connected_facts();
    facts.config.serverUrl = "https://zelvane.example/?token=abc";
    facts.config.lastError = "Bearer eyJhbGciOiJIUzI1NiJ9.payload";
    auto const report = format_diagnostics_report(facts);
    EXPECT_NE(report.find("Server: https://zelvane.example/?[redacted]"), std::string::npos) << report;
    EXPECT_EQ(report.find("abc"), std::string::npos);
    EXPECT_EQ(report.find("eyJhbGci"), std::string::npos);
    EXPECT_EQ(format_diagnostics_report(facts), report);

    auto const home = home_dir();
    // A home folder of "/" begins every absolute path, so it cannot serve to show the shortening
    // to ~. The checks above have run by then.
    if (!home || home->string().size() < 2) GTEST_SKIP() << "home folder too short to redact";
    facts.logFolder = *home / "logs";
    EXPECT_NE(format_diagnostics_report(facts).find("== Log (last 2 lines of ~/logs) =="), std::string::npos);
}

// A rule that lets white space run on (a bearer credential, a secret-named field) must not take
// the next line's first word for the secret or join two lines; a log line is redacted as read.
TEST(DiagnosticsReport, RedactsEachLineOnItsOwn) {
    auto facts = connected_facts();
    // Two traps for a rule that runs past a line end: the name puts "bearer" shortly before the
    // Installation line, and the first log line ends in "token:" just before "Sync". The third log
    // line has its value on the same line and does lose it.
    facts.config.deviceName = "Desk without bearer";
    facts.logLines = {"Asked the service for a new token:", "Sync finished.", "Retrying with token=abc123"};
    auto const lines = lines_of(format_diagnostics_report(facts));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[4], "Device: c3a1f5e7-9b2d-4e6f-8a0c-1d3e5f7a9b03 (Desk without bearer)");
    EXPECT_EQ(lines[5], "Installation: 9d7a3c1e-2b4f-4e6a-8c0d-1f3e5a7b9c02");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"== Log (last 3 lines of /var/tmp/zvn-logs) ==",
                                        "Asked the service for a new token:", "Sync finished.",
                                        "Retrying with token=[redacted]"}));
}

// Delays are in milliseconds. Zero is a real delay and still prints a time, while an absent value
// prints none, so the two must not be merged.
TEST(DiagnosticsReport, FormatsDelays) {
    EXPECT_EQ(format_due_in(std::nullopt), "none");
    EXPECT_EQ(format_due_in(2500), "in 2.5s");
    EXPECT_EQ(format_due_in(0), "in 0.0s");
}

class LogTail : public testing::Test {
protected:
    // Binary mode keeps the bytes as given, so a carriage return or an invalid byte reaches the
    // reader unchanged.
    void write(std::string_view name, std::string const& text) {
        std::ofstream out(folder_.path() / name, std::ios::binary);
        out << text;
    }
    static std::string numbered(std::string_view prefix, int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += std::string(prefix) + std::to_string(i) + "\n";
        return text;
    }
    test::TempDir folder_;
};

TEST_F(LogTail, TakesTheNewestLinesAcrossTheRotatedFilesOldestFirst) {
    write("zvn-desktop.log", numbered("now ", 150));
    write("zvn-desktop.1.log", numbered("before ", 500));
    write("zvn-desktop.2.log", numbered("oldest ", 10));
    // The current file gives its 150 lines, and the remaining 50 come from the end of the .1 file,
    // 451 to 500. The .2 file has nothing to add.
    auto const lines = read_log_tail(folder_.path(), "zvn-desktop", 200);
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "before 451");
    EXPECT_EQ(lines[49], "before 500");
    EXPECT_EQ(lines[50], "now 1");
    EXPECT_EQ(lines.back(), "now 150");
}

TEST_F(LogTail, ReadsOnlyTheEndOfALargeFileAndDropsTheCutLine) {
    // 3,000 lines of 100 bytes: the last 262,144 bytes start at byte 37,856, inside line 378
    // (counting from 0), which is cut and left out.
    auto const line = [](int i) {
        // Dots fill the text to 99 bytes and the line feed makes 100, so a byte offset divided by
        // 100 gives the line number.
        auto const text = "line " + std::to_string(i) + " ";
        return text + std::string(99 - text.size(), '.');
    };
    std::string text;
    for (int i = 0; i < 3000; ++i) text += line(i) + "\n";
    ASSERT_EQ(text.size(), 300'000u);
    write("zvn-desktop.log", text);
    // The line limit is far above 3,000, so the byte limit alone decides where the result starts.
    auto const lines = read_log_tail(folder_.path(), "zvn-desktop", 10'000);
    ASSERT_EQ(lines.size(), 3000u - 379u);
    EXPECT_EQ(lines.front(), line(379));
    EXPECT_EQ(lines.back(), line(2999));
}

// The stray byte 0xFF becomes U+FFFD, three bytes in UTF-8, and a last line without a line feed
// still counts.
TEST_F(LogTail, CleansLineEndsAndBytesAndSkipsWhatIsMissing) {
    write("zvn-desktop.log", "windows\r\nbad \xff byte\ntoken=abc123\nno final line feed");
    auto const lines = read_log_tail(folder_.path(), "zvn-desktop", 200);
    EXPECT_EQ(lines, (std::vector<std::string>{"windows", "bad \xEF\xBF\xBD byte", "token=[redacted]",
                                               "no final line feed"}));
    // The same file through the other reader: the token stays as written here, so a caller of this
    // function has to redact before the text leaves the program.
    EXPECT_EQ(read_log_lines(folder_.path(), "zvn-desktop", 200)[2], "token=abc123") << "the report redacts these";
    EXPECT_TRUE(read_log_tail(folder_.path() / "missing", "zvn-desktop", 200).empty());
}

}  // namespace
}  // namespace zvn
