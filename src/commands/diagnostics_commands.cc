/*
 * Collects the program's state into one text report for the page, and opens the log folder. The
 * report asks config.json, the credential store, the log, the sync flags, the scheduler, the
 * waiting writes and the updater one after another, so its facts may come from slightly different
 * moments. Only a failed read of config.json ends it with an error; without a log folder or
 * readable waiting writes, those lists stay empty.
 */
#include "commands/diagnostics_commands.h"

#include <nlohmann/json.hpp>

#include "adapters/sync_flags.h"
#include "base/json_io.h"
#include "commands/diagnostics_report.h"
#include "config/config_store.h"
#include "deferred/pending_writes.h"
#include "platform/device_credentials.h"
#include "platform/file_ops.h"
#include "sync/sync_scheduler.h"
#include "updater/updater.h"

namespace zvn {
namespace {

DiagnosticsUpdate update_facts() {
    // Read once, so the version, the time and the error belong to the same status.
    auto const status = current_update_status();
    return DiagnosticsUpdate{
        .enabled = status.enabled,
        .available = status.available ? std::optional{status.available->version} : std::nullopt,
        .lastCheckedAt = status.lastCheckedAt,
        .error = status.error,
    };
}

}  // namespace

std::expected<std::string, std::string> diagnostics_report(std::optional<std::filesystem::path> const& log_folder,
                                                           std::optional<bool> launch_at_login,
                                                           DeviceCredentials& credentials) {
    auto config = read_config();
    if (!config) return std::unexpected(std::move(config.error()));
    DiagnosticsFacts facts;
    // Must come before config is moved from. A stored device id without a token counts as not
    // connected, and without an id the credential store is not asked.
    facts.connected = config->deviceId && credentials.load_device_token();
    facts.config = std::move(*config);
    facts.launchAtLogin = launch_at_login;
    if (log_folder) facts.logLines = read_log_lines(*log_folder, "zvn-desktop", DiagnosticsLogLines);
    facts.logFolder = log_folder;
    facts.syncRunning = is_sync_running();
    facts.changeFeedAvailable = change_feed_available();
    facts.scheduler = scheduler_snapshot();
    if (auto writes = load_pending_writes()) {
        for (auto const& write : *writes) facts.pendingWrites.push_back(to_pending_write_info(write));
    }
    facts.update = update_facts();
    facts.now = system_clock().now_utc();
    return format_diagnostics_report(facts);
}

CommandAnswer diagnostics_text_command(std::optional<std::filesystem::path> const& log_folder, bool launch_at_login,
                                       DeviceCredentials& credentials) {
    auto report = diagnostics_report(log_folder, launch_at_login, credentials);
    if (!report) return std::unexpected(std::move(report.error()));
    return json::write_compact(nlohmann::ordered_json(*report));
}

// Creates the folder before opening it, since it may not exist yet; when that fails, nothing is
// opened.
CommandAnswer open_logs_folder_command(std::optional<std::filesystem::path> const& log_folder, PathOpener const& open) {
    if (!log_folder) return std::unexpected(std::string{"The log folder is not available."});
    // Private like the log files inside it: lines may name the user's files.
    if (auto made = posix_file_ops().create_directories(*log_folder, 0700); !made)
        return std::unexpected("Could not create the log folder: " + made.error().text());
    if (auto opened = open(*log_folder); !opened) return std::unexpected("Could not open the log folder: " + opened.error());
    return std::string{"null"};
}

}  // namespace zvn
