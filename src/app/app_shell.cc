#include <cstdio>
#include <utility>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "adapters/sync_events.h"
#include "base/clock.h"
#include "config/config_store.h"
#include "config/folders.h"
#include "embedded_files.h"
#include "logging/logging.h"
#include "main_thread.h"
#include "platform/file_ops.h"
#include "platform/host.h"
#include "platform/program_file.h"
#include "platform/program_restart.h"
#include "shell.h"
#include "shell/app_links.h"
#include "sync_hookup.h"
#include "updater/updater.h"

namespace zvn {
namespace {

constexpr std::string_view AppTarget = "zvn_desktop_lib::app";

void start_logging() {
    static bool started = false;  // main thread only
    if (std::exchange(started, true)) return;
    auto folder = log_dir();
    if (!folder) return;  // no log folder: run without a log, silently
    if (auto ok = init_logging(*folder); !ok) {
        std::fputs(fmt::format("Could not start logging: {}\n", ok.error()).c_str(), stderr);
        return;
    }
    install_log_crash_hook();
}

std::span<unsigned char const> tray_icon_png(Shell const& shell) {
    return embedded_file("app-config/" + shell.context.window_icon);
}

void build_tray(Shell& shell) {
    shell.tray = std::make_unique<Tray>(shell.context.identifier, shell.instance_dir, tray_icon_png(shell),
                                        current_update_status(),
                                        [&shell](std::string_view id) { on_tray_menu_event(shell, id); });
    shell.tray_built = true;
    shell.handle->refresh_tray();
}

// The window stays hidden only for a start in the tray of a computer that is really paired:
// without the credential the user must see the window to reconnect.
bool stays_hidden(Shell& shell, AppConfig const& config) {
    return has_hidden_argument(shell.args) && config.deviceId.has_value() &&
           shell.credentials->load_device_token().has_value();
}

bool tray_shown(Shell const& shell) {
    return shell.tray_host && shell.tray_host->host_present();
}

// Without a tray the program is a window program: a hidden window would leave a process the user
// can neither see nor end, so it is minimised instead, and closing it ends the program.
void on_window_close(Shell& shell) {
    if (tray_shown(shell)) {
        shell.window->hide();
    } else {
        shell.handle->quit(0);
    }
}

// Said in the log, since a window that closes the program on one desktop and not on another is
// what a user asks about.
void log_tray_host(bool present) {
    if (present) {
        log_info(AppTarget, "The desktop shows tray icons: closing the window keeps Zelvane in the tray.");
    } else {
        log_info(AppTarget, "The desktop shows no tray icons: closing the window quits Zelvane.");
    }
}

// The tray can also go away while the window is hidden in it (the panel quit, the extension was
// switched off): the window then comes back, minimised.
void on_tray_host_changed(Shell& shell, bool present) {
    log_tray_host(present);
    if (!present && !shell.window->visible()) shell.window->show_minimised();
}

void watch_tray(Shell& shell) {
    shell.tray_host = watch_tray_host([&shell](bool present) { on_tray_host_changed(shell, present); });
    log_tray_host(shell.tray_host->host_present());
    shell.window->set_close_handler([&shell] { on_window_close(shell); });
}

void toggle_auto_sync(Shell& shell) {
    auto const turned_on = update_config([](AppConfig& config) {
        config.autoSync = !config.autoSync;
        return config.autoSync;
    });
    if (turned_on.value_or(false)) poll_changes(false);
    emit_state_changed(*shell.handle);
}

// The restart comes back as the user left the window: shown or in the tray.
std::string restart_into_new_program(Shell& shell) {
    bool visible = false;
    run_on_main_and_wait([&] { visible = shell.window && shell.window->visible(); });
    return exec_program(shell.program, restart_arguments(shell.args, visible));
}

UpdaterEnv updater_env(Shell& shell) {
    UpdaterEnv env;
    env.app = shell.handle;
    env.public_key = shell.context.updater_pubkey;
    env.current_version = shell.context.version;
    env.program = shell.program;
    env.restart = [&shell] { return restart_into_new_program(shell); };
    return env;
}

// Only now, with the instance lock held and the window and tray up: until here a program that
// an update restarted into may still fail to start, and the previous one is what the user has.
// The lock also means no update of this program is running, so every such file is a leftover.
void remove_earlier_update_files(Shell& shell) {
    auto const kept = kept_program_path(shell.program);
    for (auto const& file : remove_update_leftovers(posix_file_ops(), shell.program)) {
        log_info(AppTarget, "{}", file == kept ? "Removed the previous program that an update kept."
                                               : "Removed a partial download of an earlier update.");
    }
}

void start_tray_update_task() {
    bool const has_offer = current_update_status().available.has_value();
    // The task may wait for a sync and a download; the main thread must not.
    std::thread([has_offer] { process_updater().tray_task(has_offer); }).detach();
}

}  // namespace

void log_start_failure(std::string_view error) {
    start_logging();
    log_error(AppTarget, "Zelvane Desktop failed to start: {}", error);
}

std::expected<void, std::string> setup_app(Shell& shell) {
    start_logging();
    log_info(AppTarget, "Zelvane Desktop {} starting on {}.", shell.context.version,
             fmt::format("{} ({})", PlatformName, ArchitectureName));
    if (shell.instance_dir_fallback)
        log_warn(AppTarget, "The runtime folder cannot be used ({}); running from {} instead.",
                 *shell.instance_dir_fallback, shell.instance_dir.string());
    setup_updater(updater_env(shell));

    auto config = read_config();
    if (!config) return std::unexpected(config.error());

    if (auto started = start_sync_threads(shell.handle, *shell.credentials); !started) {
        return std::unexpected(started.error());
    }
    if (auto link = launch_link(shell.args)) handle_deep_link(shell, *link);
    build_tray(shell);
    watch_tray(shell);
    if (!stays_hidden(shell, *config)) {
        shell.window->show();
    } else if (!tray_shown(shell)) {
        shell.window->show_minimised();
    }
    remove_earlier_update_files(shell);
    return {};
}

void handle_deep_link(Shell& shell, std::string_view link) {
    auto const id = pairing_complete_link_id(link);
    if (!id) return;
    auto config = read_config();
    if (!config || !config->pendingPairing) return;
    if (!pending_pairing_matches(*id, *config->pendingPairing, system_clock())) return;
    shell.window->show();
    (void)shell.handle->emit_event("pairing-returned", nlohmann::json(to_string(*id)).dump());
}

void on_second_instance(Shell& shell, std::vector<std::string> const& args, std::string const& /*working_dir*/) {
    if (auto link = launch_link(args)) handle_deep_link(shell, *link);
    if (!has_hidden_argument(args)) shell.window->show();
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
    if (id == "show") {
        shell.window->show();
    } else if (id == "sync") {
        request_tray_sync();
    } else if (id == "pause") {
        toggle_auto_sync(shell);
    } else if (id == "update") {
        start_tray_update_task();
    } else if (id == "quit") {
        shell.handle->quit(0);
    }
}

}  // namespace zvn
