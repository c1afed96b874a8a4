// The update installation: wait for the sync flag, download, verify, replace, restart.

#include <fmt/format.h>

#include "base/random.h"
#include "logging/logging.h"
#include "platform/app_handle.h"
#include "platform/file_ops.h"
#include "platform/program_file.h"
#include "updater/updater_state.h"

namespace zvn {

std::optional<SyncRunningClaim> wait_for_sync_lock(Clock const& clock,
                                                   std::function<void(std::chrono::milliseconds)> const& sleep) {
    auto const deadline = clock.now_monotonic() + SyncLockWaitLimit;
    if (auto claim = SyncRunningClaim::try_take()) return claim;
    while (clock.now_monotonic() < deadline) {
        sleep(SyncLockRetryStep);
        if (auto claim = SyncRunningClaim::try_take()) return claim;
    }
    return std::nullopt;
}

std::expected<void, std::string> Updater::fail_install(std::string text) {
    {
        std::lock_guard lock(mutex_);
        state_->installing = false;
        log_error(UpdaterTarget, "Update install failed: {}", text);
        state_->error = text;
    }
    emit_state();
    return std::unexpected(std::move(text));
}

std::expected<void, std::string> Updater::download_and_replace(UpdateOffer const& offer) {
    AppHandle& app = *env_->app;
    auto package = download_package(offer.url, updater_user_agent(state_->current_version), env_->download_limits,
                                    [&app](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
                                        (void)app.emit_event("update-progress",
                                                             update_progress_json({downloaded, total}));
                                    });
    if (!package) return std::unexpected(package.error());
    log_info(UpdaterTarget, "Update downloaded; installing.");
    if (auto verified = verify_minisign(*package, *state_->key, offer.signature); !verified) {
        return std::unexpected(verified.error());
    }
    Random& random = env_->random != nullptr ? *env_->random : system_random();
    FileOps& files = env_->files != nullptr ? *env_->files : posix_file_ops();
    return replace_program_file(files, random, env_->program, *package);
}

std::expected<void, std::string> Updater::run_install() {
    UpdateOffer offer;
    {
        std::lock_guard lock(mutex_);
        if (!state_->enabled) return std::unexpected(std::string{"Updates are not enabled in this build."});
        if (state_->installing) return std::unexpected(std::string{"An update is already installing."});
        if (!state_->pending) {
            return std::unexpected(std::string{"There is no update to install. Check for updates first."});
        }
        if (auto replaceable = check_program_replaceable(env_->program); !replaceable) {
            return std::unexpected(fmt::format("This copy of Zelvane Desktop cannot replace itself: {}.",
                                               replaceable.error()));
        }
        offer = *state_->pending;
        state_->installing = true;
        state_->error.reset();
    }
    emit_state();

    auto claim = wait_for_sync_lock(*env_->clock, env_->sleep);
    if (!claim) return fail_install("A sync is still running. Try the update again in a moment.");
    log_info(UpdaterTarget, "Installing update {}.", offer.info.version);
    if (auto replaced = download_and_replace(offer); !replaced) {
        claim->release();
        return fail_install("The update could not be installed: " + replaced.error());
    }
    log_info(UpdaterTarget, "Update installed; restarting.");
    // The sync flag stays taken into the exec, so no sync can begin and be cut off by it; the new
    // program starts with the flag free.
    std::string const why = env_->restart ? env_->restart() : std::string{"this program cannot restart itself"};
    claim->release();
    return fail_install(fmt::format(
        "Update {} is installed, but Zelvane Desktop could not restart into it: {}. Quit Zelvane Desktop and start it "
        "again.",
        offer.info.version, why));
}

void Updater::tray_task(bool has_offer) {
    if (has_offer) {
        env_->app->show_main_window();
        (void)run_install();
    } else {
        (void)run_check();
    }
}

}  // namespace zvn
