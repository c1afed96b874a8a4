/*
 * Turns facts gathered by the caller into the plain-text support report, and reads the newest log
 * lines from disk for it. format_diagnostics_report calls the section writers in reading order;
 * they share one output string and add to it through line(), which redacts the text and ends it
 * with a line feed. A new row has to go through line() as well, or it would leave the program
 * unredacted. The log readers collect from the newest line backwards, across up to three files,
 * and reverse the result once at the end.
 */
#include "commands/diagnostics_report.h"

#include <algorithm>
#include <fstream>
#include <ranges>

#include <fmt/format.h>

#include "base/build_info.h"
#include "base/rfc3339.h"
#include "base/utf8.h"
#include "client/entitlements.h"
#include "config/app_config.h"
#include "logging/redact.h"
#include "platform/host.h"

namespace zvn {
namespace {

// Bounds the rows of a list, not the count in its heading: 40 waiting writes are announced as (40)
// and followed by 25 rows.
constexpr std::size_t ListedEntries = 25;

std::string_view yes_no(bool value) { return value ? "yes" : "no"; }

// Support reads these next to server logs, which write the offset out in full.
std::string report_time(UtcTime time) {
    auto text = format_rfc3339(time);
    // 10:00:00Z becomes 10:00:00+00:00. The empty check comes first because back() on an empty
    // string is undefined.
    if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
    return text;
}

std::string report_time_or(std::optional<UtcTime> const& time, std::string_view absent) {
    return time ? report_time(*time) : std::string(absent);
}

std::string_view operation_title(FontOperation operation) {
    switch (operation) {
    case FontOperation::Upload: return "Upload";
    case FontOperation::Install: return "Install";
    case FontOperation::Remove: return "Remove";
    }
    // Reached only by a value outside the three enumerators handled above; the switch has no
    // default, so compilers can warn when an enumerator is added.
    return "Upload";
}

// Line by line, never the text as a whole: a rule that lets white space run on (a bearer
// credential, a secret-named field) would otherwise take the next line's first word as the
// secret, or join two lines.
void line(std::string& out, std::string_view text) {
    out.append(redact_log_text(text));
    out.push_back('\n');
}

void write_header(std::string& out, DiagnosticsFacts const& facts) {
    auto const& config = facts.config;
    line(out, fmt::format("Zelvane Desktop {}", program_version()));
    line(out, fmt::format("Generated: {}", report_time(facts.now)));
    line(out, fmt::format("OS: {} ({})", PlatformName, ArchitectureName));
    line(out, fmt::format("Server: {}", config.serverUrl));
    line(out, fmt::format("Device: {} ({})", config.deviceId ? to_string(*config.deviceId) : "not connected",
                          config.deviceName));
    line(out, fmt::format("Installation: {}", to_string(config.installationId)));
    line(out, fmt::format("Connected: {}   Syncing now: {}   Auto-sync: {}   Paused from website: {}",
                          yes_no(facts.connected), yes_no(facts.syncRunning), yes_no(config.autoSync),
                          yes_no(config.syncPaused)));
    line(out, fmt::format("Launch at login: {}",
                          facts.launchAtLogin ? yes_no(*facts.launchAtLogin) : std::string_view("unknown")));
}

void write_sync(std::string& out, AppConfig const& config, bool change_feed_available) {
    line(out, "");
    line(out, "== Sync ==");
    line(out, fmt::format("Last successful sync: {}", report_time_or(config.lastSyncAt, "never")));
    line(out, fmt::format("Last error: {}", config.lastError.value_or("none")));
    line(out, fmt::format("Consecutive failures: {}   Next automatic retry: {}", config.syncFailures,
                          report_time_or(config.nextRetryAt, "never")));
    line(out, fmt::format("Change feed: {}   Cursor: {}   Pending cursor: {}",
                          change_feed_available ? "available" : "unavailable (15-minute fallback)",
                          config.changeCursor.value_or("none"), config.pendingChangeCursor.value_or("none")));
    line(out, fmt::format("Catalog fonts: {}   Selected for upload: {}", config.remoteFontCount,
                          config.selectedLocalFontHashes.size()));
    // Unlike the rows above, which print a word such as none for a missing value, this one is left
    // out altogether.
    if (config.connectionNotice) line(out, fmt::format("Connection notice: {}", *config.connectionNotice));
}

void write_scheduler(std::string& out, SchedulerSnapshot const& scheduler) {
    line(out, "");
    line(out, "== Scheduler ==");
    // The delay and the waiting count are printed only with a kind. Dividing by 1000.0 keeps the
    // fraction: 1,500 ms is shown as 1.5s.
    if (scheduler.pendingKind) {
        line(out, fmt::format("Pending sync: {} due in {:.1f}s ({} waiting)", *scheduler.pendingKind,
                              static_cast<double>(scheduler.pendingDueInMs) / 1000.0, scheduler.pendingWaiting));
    } else {
        line(out, "Pending sync: none");
    }
    line(out, fmt::format("Next change-feed poll: {}   Next write retry: {}",
                          format_due_in(scheduler.nextChangePollInMs), format_due_in(scheduler.nextWriteRetryInMs)));
}

void write_lists(std::string& out, DiagnosticsFacts const& facts) {
    line(out, "");
    line(out, fmt::format("== Waiting writes ({}) ==", facts.pendingWrites.size()));
    for (auto const& write : facts.pendingWrites | std::views::take(ListedEntries)) {
        line(out, fmt::format("- {} {} since {} (attempt {}): {}", write.operation, write.fileName,
                              report_time(write.waitingSince), write.attempts, write.message));
    }
    auto const& errors = facts.config.recentFontErrors;
    line(out, "");
    line(out, fmt::format("== Recent font problems ({}) ==", errors.size()));
    for (auto const& error : errors | std::views::take(ListedEntries)) {
        line(out, fmt::format("- {} {} {}: {}", report_time(error.occurredAt), operation_title(error.operation),
                              error.fileName, error.message));
    }
}

void write_update_and_log(std::string& out, DiagnosticsFacts const& facts) {
    auto const& update = facts.update;
    line(out, "");
    line(out, "== Updates ==");
    line(out, fmt::format("Enabled: {}   Available: {}   Last checked: {}   Error: {}", yes_no(update.enabled),
                          update.available.value_or("no"), report_time_or(update.lastCheckedAt, "never"),
                          update.error.value_or("none")));
    line(out, "");
    // The heading counts the lines that follow it: 12 lines give 12, 350 give 200.
    line(out, fmt::format("== Log (last {} lines of {}) ==", std::min(facts.logLines.size(), DiagnosticsLogLines),
                          facts.logFolder ? path_display_text(*facts.logFolder) : std::string("unavailable")));
    // take keeps the front and the lines run oldest first, so the caller must have cut them to the
    // newest ones beforehand.
    for (auto const& log_line : facts.logLines | std::views::take(DiagnosticsLogLines)) line(out, log_line);
}

// The last `max_bytes` of the file as text; a first line cut by the limit is dropped. Nothing
// when the file cannot be read.
std::optional<std::string> read_file_end(std::filesystem::path const& path, std::uint64_t max_bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    file.seekg(0, std::ios::end);
    // tellg gives -1 on failure; raising it to 0 keeps the cast from producing a huge length, and
    // the stream check that follows reports the failure.
    auto const length = static_cast<std::uint64_t>(std::max<std::streamoff>(file.tellg(), 0));
    if (!file) return std::nullopt;
    // A 300,000-byte file with a limit of 262,144 is read from byte 37,856; a shorter one from its
    // start.
    auto const start = length > max_bytes ? length - max_bytes : 0;
    file.seekg(static_cast<std::streamoff>(start));
    std::string bytes(length - start, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The file may shrink between measuring and reading, so only the bytes that arrived are kept.
    // Lines appended in the meantime are not read.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    auto text = to_valid_utf8(bytes);
    // The cut may fall inside a line or a multi-byte character, so everything up to the first line
    // feed goes, even when the cut happened to meet a line start. A window without a line feed
    // holds one cut line and gives an empty text, which differs from the nothing of an unreadable
    // file.
    if (start > 0) {
        auto const first_end = text.find('\n');
        text = first_end == std::string::npos ? std::string() : text.substr(first_end + 1);
    }
    return text;
}

}  // namespace

std::string format_due_in(std::optional<std::uint64_t> milliseconds) {
    if (!milliseconds) return "none";
    return fmt::format("in {:.1f}s", static_cast<double>(*milliseconds) / 1000.0);
}

std::vector<std::string> read_log_lines(std::filesystem::path const& folder, std::string_view base,
                                        std::size_t max_lines) {
    std::vector<std::string> newest_first;
    // Older files are opened only while lines are lacking: with 200 wanted and 150 in the current
    // log, the first older file supplies its newest 50. A limit of 0 opens no file.
    for (int number = 0; number <= 2 && newest_first.size() < max_lines; ++number) {
        auto const name = number == 0 ? fmt::format("{}.log", base) : fmt::format("{}.{}.log", base, number);
        auto text = read_file_end(folder / name, DiagnosticsLogTailBytes);
        // A gap does not end the search, since older files may still be there.
        if (!text) continue;
        // A final line feed ends the last line rather than starting an empty one.
        std::string_view rest = *text;
        if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
        // These views point into text, which lasts for one round of the loop; the lines that are
        // kept are copied into strings below.
        std::vector<std::string_view> lines;
        if (!text->empty()) {
            for (auto const part : std::views::split(rest, '\n')) lines.emplace_back(part.begin(), part.end());
        }
        for (auto one : lines | std::views::reverse) {
            if (newest_first.size() >= max_lines) break;
            if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
            newest_first.emplace_back(one);
        }
    }
    std::ranges::reverse(newest_first);
    return newest_first;
}

std::vector<std::string> read_log_tail(std::filesystem::path const& folder, std::string_view base,
                                       std::size_t max_lines) {
    auto lines = read_log_lines(folder, base, max_lines);
    // Redacts after splitting, so a rule sees one line at a time here too.
    for (auto& one : lines) one = redact_log_text(one);
    return lines;
}

std::string format_diagnostics_report(DiagnosticsFacts const& facts) {
    std::string out;
    write_header(out, facts);
    write_sync(out, facts.config, facts.changeFeedAvailable);
    write_scheduler(out, facts.scheduler);
    write_lists(out, facts);
    write_update_and_log(out, facts);
    return out;
}

}  // namespace zvn
