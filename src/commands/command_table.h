#pragma once

// The page's commands by name. A command joins the table once its module is in the program; a
// name not in the table is answered "Command {} not found".

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/sync_outcome.h"
#include "base/clock.h"
#include "commands/app_snapshot.h"
#include "commands/command_frame.h"
#include "commands/graphics_commands.h"
#include "commands/pairing_commands.h"
#include "config/launch_at_login.h"
#include "scheduler/sync_trigger.h"

namespace zvn {

class AppHandle;
class DeviceCredentials;
class Updater;

// What the commands are handed when the application is built; nothing is read from the page.
// The members after the first two default to the process's own services; tests replace them.
struct CommandContext {
    AppHandle& app;
    DeviceCredentials& credentials;
    Clock const& clock = system_clock();
    // This program's autostart entry, or why it has none.
    LaunchAtLoginFacility launch_at_login = this_programs_launch_at_login();
    UrlOpener open_url = default_url_opener();
    // The user font folder for the snapshot, the program's own fonts left out.
    std::function<std::expected<LocalFontScan, std::string>()> scan_local_fonts = default_font_scan();
    // The sync scheduler: a request without reply, one whose outcome the caller waits for
    // (nothing when the worker dropped it unanswered), and an unthrottled change-feed poll.
    std::function<void(SyncTrigger)> request_sync = default_request_sync();
    std::function<std::optional<SyncOutcome>(SyncTrigger)> wait_for_sync = default_wait_for_sync();
    std::function<void()> poll_changes_now = default_poll_changes_now();
    // Hands local files and folders to the desktop: their default application, the file manager.
    PathOpener open_path = default_path_opener();
    PathOpener reveal_path = default_path_revealer();
    // The folder of the program's log files; none when the data folders cannot be named.
    std::function<std::optional<std::filesystem::path>()> log_folder = default_log_folder();
    Updater& updater = default_updater();

    [[nodiscard]] static LaunchAtLoginFacility this_programs_launch_at_login();
    [[nodiscard]] static UrlOpener default_url_opener();
    [[nodiscard]] static std::function<std::expected<LocalFontScan, std::string>()> default_font_scan();
    [[nodiscard]] static std::function<void(SyncTrigger)> default_request_sync();
    [[nodiscard]] static std::function<std::optional<SyncOutcome>(SyncTrigger)> default_wait_for_sync();
    [[nodiscard]] static std::function<void()> default_poll_changes_now();
    [[nodiscard]] static PathOpener default_path_opener();
    [[nodiscard]] static PathOpener default_path_revealer();
    [[nodiscard]] static std::function<std::optional<std::filesystem::path>()> default_log_folder();
    [[nodiscard]] static Updater& default_updater();
};

[[nodiscard]] std::vector<Command> command_table(CommandContext& context);

}  // namespace zvn
