#pragma once

// The running application: its window, tray, page queue and commands, and the handle through
// which the rest of the program reaches them from any thread.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_frame.h"
#include "main_window.h"
#include "platform/app_handle.h"
#include "platform/credential_store.h"
#include "platform/device_credentials.h"
#include "platform/tray_host.h"
#include "shell/app_context.h"
#include "shell/page_assets.h"
#include "shell/page_bridge.h"
#include "tray.h"

namespace zvn {

struct Shell {
    AppContext context;
    PageAssets assets;
    std::vector<std::string> args;  // this launch's own, program path first
    std::filesystem::path program;  // the executable this process runs, as found at start
    std::filesystem::path instance_dir;
    std::optional<std::string> instance_dir_fallback;  // why not the runtime folder, said once in the log
    std::unique_ptr<CredentialStore> store;
    std::unique_ptr<DeviceCredentials> credentials;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<Tray> tray;
    std::atomic<bool> tray_built{false};
    // Whether the desktop shows the tray icon; without it the window is all the user has.
    std::unique_ptr<TrayHostWatch> tray_host;
    PageQueue page_queue;
    std::unique_ptr<CommandFrame> commands;
    std::shared_ptr<AppHandle> handle;
    int exit_code = 0;
};

// The AppHandle of the GTK program: safe from any thread.
[[nodiscard]] std::shared_ptr<AppHandle> make_gtk_app_handle(Shell& shell);

// The setup step, on the main thread once the window exists (hidden). An error ends start-up.
[[nodiscard]] std::expected<void, std::string> setup_app(Shell& shell);

// Writes why start-up failed to the log as well, starting the log if it is not yet: a program
// started from the menu or at login has no terminal to show standard error.
void log_start_failure(std::string_view error);

// A later launch's arguments and working directory (main thread).
void on_second_instance(Shell& shell, std::vector<std::string> const& args, std::string const& working_dir);

// Acts on a pairing-complete link for the pending pairing; drops everything else silently.
void handle_deep_link(Shell& shell, std::string_view link);

// A click on a tray item (main thread).
void on_tray_menu_event(Shell& shell, std::string_view id);

}  // namespace zvn
