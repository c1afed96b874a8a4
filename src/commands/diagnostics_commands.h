#pragma once

// The Settings view's support buttons: "Copy diagnostics" (the report of
// logging/diagnostics_report.h, filled from the live program) and "Open logs folder".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/graphics_commands.h"
#include "shell/page_bridge.h"

namespace zvn {

class DeviceCredentials;

// The report for the log folder (none: the log section names it "unavailable") and the current
// launch-at-login state. Fails only when config.json cannot be read.
[[nodiscard]] std::expected<std::string, std::string> diagnostics_report(
    std::optional<std::filesystem::path> const& log_folder, std::optional<bool> launch_at_login,
    DeviceCredentials& credentials);

// The report as a JSON string.
[[nodiscard]] CommandAnswer diagnostics_text_command(std::optional<std::filesystem::path> const& log_folder,
                                                     bool launch_at_login, DeviceCredentials& credentials);

// Creates the folder (with its parents) when it is missing, then opens it; null.
[[nodiscard]] CommandAnswer open_logs_folder_command(std::optional<std::filesystem::path> const& log_folder,
                                                     PathOpener const& open);

}  // namespace zvn
