#pragma once

// The support report that the page copies to the clipboard: this computer's connection, sync
// state, scheduler, waiting writes, recent font problems, update state and the newest log lines,
// as one plain text. The caller gathers the facts; every line of the text is redacted here, once,
// so whatever slipped into a configured address or a log line leaves the program redacted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "config/app_config.h"
#include "deferred/pending_writes.h"
#include "sync/sync_scheduler.h"

namespace zvn {

struct DiagnosticsUpdate {
    bool enabled = false;
    std::optional<std::string> available;
    std::optional<UtcTime> lastCheckedAt;
    std::optional<std::string> error;
};

struct DiagnosticsFacts {
    AppConfig config;
    bool connected = false;
    bool syncRunning = false;
    bool changeFeedAvailable = false;
    std::optional<bool> launchAtLogin;  // none: the caller could not tell
    SchedulerSnapshot scheduler;
    std::vector<PendingWriteInfo> pendingWrites;  // in the file's order
    DiagnosticsUpdate update;
    std::optional<std::filesystem::path> logFolder;
    std::vector<std::string> logLines;  // oldest first, as read (the report redacts them)
    UtcTime now{};
};

// At most this many of the newest log lines end up in the report, and at most this many bytes
// are read from the end of each log file, so a huge log never makes a huge report.
inline constexpr std::size_t DiagnosticsLogLines = 200;
inline constexpr std::uint64_t DiagnosticsLogTailBytes = 262'144;

// The report text, every line ending in a line feed and redacted on its own.
[[nodiscard]] std::string format_diagnostics_report(DiagnosticsFacts const& facts);

// The newest `max_lines` lines of "<base>.log", then "<base>.1.log" and "<base>.2.log" while
// more are wanted, oldest first, each redacted. Missing or unreadable files give fewer lines.
[[nodiscard]] std::vector<std::string> read_log_tail(std::filesystem::path const& folder, std::string_view base,
                                                     std::size_t max_lines);
// The same lines before redaction, for the report, which redacts every line it writes.
[[nodiscard]] std::vector<std::string> read_log_lines(std::filesystem::path const& folder, std::string_view base,
                                                      std::size_t max_lines);

// "none", or "in 2.5s" for 2,500 ms.
[[nodiscard]] std::string format_due_in(std::optional<std::uint64_t> milliseconds);

}  // namespace zvn
