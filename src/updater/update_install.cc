// The update installation: download, verify and check the package, then with the sync flag
// replace the program and restart; a restart that fails puts the previous program back.

#include <fmt/format.h>

#include "base/random.h"
#include "logging/logging.h"
#include "platform/app_handle.h"
#include "platform/file_ops.h"
#include "platform/mapped_file.h"
#include "platform/program_file.h"
#include "updater/update_package.h"
#include "updater/updater_state.h"

namespace zvn {
namespace {

// Callers get a usable reference either way: the environment's own file operations when it
// supplies them, else the POSIX ones.
FileOps& files_of(UpdaterEnv const& env) { return env.files != nullptr ? *env.files : posix_file_ops(); }

}  // namespace

// The first try comes before any sleep, so a free flag costs no delay and even a zero limit gets
// one try. The deadline is tested before each sleep and not after it, so the last try may fall at
// or just past the deadline: with a limit of five steps and exact sleeps there are six tries, at
// 0, 1, 2, 3, 4 and 5 steps.
std::optional<SyncRunningClaim> wait_for_sync_lock(Clock const& clock,
                                                   std::function<void(std::chrono::milliseconds)> const& sleep) {
    // Measured on the monotonic clock, so setting the computer's time neither cuts the wait short
    // nor stretches it.
    auto const deadline = clock.now_monotonic() + SyncLockWaitLimit;
    if (auto claim = SyncRunningClaim::try_take()) return claim;
    while (clock.now_monotonic() < deadline) {
        sleep(SyncLockRetryStep);
        if (auto claim = SyncRunningClaim::try_take()) return claim;
    }
    return std::nullopt;
}

// Every failure after run_install has set `installing` must leave through here; otherwise the flag
// would stay set and later installs would be refused as already running. The pending offer is left
// in place, so the user can try again without a new check.
std::expected<void, std::string> Updater::fail_install(std::string text) {
    {
        std::lock_guard lock(mutex_);
        state_->installing = false;
        log_error(UpdaterTarget, "Update install failed: {}", text);
        state_->error = text;
    }
    // Sent once the lock's scope has ended, as in run_install. `text` is moved only after this,
    // when the state already has its copy.
    emit_state();
    return std::unexpected(std::move(text));
}

// On success the file stays on disk and the caller takes it over: it must install it or remove it.
// On failure nothing is handed over, and the error is the bare reason, to which run_install adds
// its opening words.
std::expected<std::filesystem::path, std::string> Updater::fetch_package(UpdateOffer const& offer) {
    AppHandle& app = *env_->app;
    FileOps& files = files_of(*env_);
    Random& random = env_->random != nullptr ? *env_->random : system_random();
    auto file = create_update_file(files, random, env_->program);
    if (!file) return std::unexpected(file.error());
    // The result of the removal is dropped on purpose: the reason for giving up matters more to
    // the user than a leftover file.
    auto const abandon = [&](std::string text) {
        (void)files.remove(file->path);
        return std::unexpected(std::move(text));
    };
    // An error returned here ends the transfer and comes back as the error of download_package, so
    // a full disk is reported with the file's path.
    auto const write = [&](std::string_view piece) -> std::expected<void, std::string> {
        if (auto ok = files.write_all(file->fd, piece); !ok) {
            return std::unexpected(fmt::format("could not write {}: {}", file->path.string(), ok.error().text()));
        }
        return {};
    };
    auto const progress = [&app](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        (void)app.emit_event("update-progress", update_progress_json({downloaded, total}));
    };
    auto downloaded = download_package(offer.url, updater_user_agent(state_->current_version), env_->download_limits,
                                       write, progress);
    if (!downloaded) {
        (void)files.close(file->fd);
        return abandon(downloaded.error());
    }
    if (auto finished = finish_update_file(files, *file); !finished) return abandon(finished.error());
    log_info(UpdaterTarget, "Update downloaded; installing.");
    // The checks read the file back through its path, so they judge what reached the file and not
    // the pieces as they came in.
    auto package = MappedFile::open(file->path);
    if (!package) return abandon(fmt::format("could not read {}: {}", file->path.string(), package.error()));
    // The signature comes before the format check, so the ELF reader only gets bytes signed with
    // the expected key. The signature alone does not say which version was signed; the next check
    // does.
    if (auto verified = verify_minisign(package->bytes(), *state_->key, offer.signature); !verified) {
        return abandon(verified.error());
    }
    if (auto fits = check_update_package(package->bytes(), offer.info.version, state_->current_version); !fits) {
        return abandon(fits.error());
    }
    return file->path;
}

// The refusals at the top return directly and not through fail_install: a second call must not
// clear the `installing` flag of the first, nor put its own text in the state.
std::expected<void, std::string> Updater::run_install() {
    UpdateOffer offer;
    {
        std::lock_guard lock(mutex_);
        if (!state_->enabled) return std::unexpected(std::string{"Updates are not enabled in this build."});
        if (state_->installing) return std::unexpected(std::string{"An update is already installing."});
        if (!state_->pending) {
            return std::unexpected(std::string{"There is no update to install. Check for updates first."});
        }
        // Asked before the download, so a copy that cannot be replaced does not fetch a large
        // package for nothing.
        if (auto replaceable = check_program_replaceable(env_->program); !replaceable) {
            return std::unexpected(fmt::format("This copy of Zelvane Desktop cannot replace itself: {}.",
                                               replaceable.error()));
        }
        // The offer is copied because the lock is not held during the download, when `pending` may
        // change. Setting the flag under the same lock that tested it keeps two callers from both
        // going on.
        offer = *state_->pending;
        state_->installing = true;
        state_->error.reset();
    }
    emit_state();

    log_info(UpdaterTarget, "Installing update {}.", offer.info.version);
    // Download and check first, without the sync flag: syncs go on however slow the line is.
    auto package = fetch_package(offer);
    if (!package) return fail_install("The update could not be installed: " + package.error());
    FileOps& files = files_of(*env_);
    auto claim = wait_for_sync_lock(*env_->clock, env_->sleep);
    // fetch_package has handed the file over, so giving up here means removing it.
    if (!claim) {
        (void)files.remove(*package);
        return fail_install("A sync is still running. Try the update again in a moment.");
    }
    auto installed = install_program_file(files, env_->program, *package);
    if (!installed) {
        claim->release();
        return fail_install("The update could not be installed: " + installed.error());
    }
    // The new program is in place all the same, and the restart starts it.
    if (installed->unflushed) log_warn(UpdaterTarget, "Update installed, but {}.", *installed->unflushed);
    log_info(UpdaterTarget, "Update installed; restarting.");
    // The sync flag stays taken into the exec, so no sync can begin and be cut off by it; the new
    // program starts with the flag free.
    std::string const why = env_->restart ? env_->restart() : std::string{"this program cannot restart itself"};
    // A successful restart does not return, so reaching this line means it failed and `why` holds
    // the reason. The old program is put back before the flag is released, so no sync starts while
    // the program file is being exchanged.
    auto const restored = restore_previous_program(files, env_->program);
    claim->release();
    if (restored && restored->unflushed) {
        log_warn(UpdaterTarget, "Previous version put back, but {}.", *restored->unflushed);
    }
    // The two endings differ in what is on disk: here the new program is still in place, and
    // starting by hand completes the update; below, the old one is back.
    if (!restored) {
        return fail_install(fmt::format(
            "Update {} is installed, but Zelvane Desktop could not restart into it: {}; and the previous version "
            "could not be put back: {}. Quit Zelvane Desktop and start it again.",
            offer.info.version, why, restored.error()));
    }
    return fail_install(fmt::format(
        "Zelvane Desktop could not restart into update {}: {}. This version stays installed.", offer.info.version,
        why));
}

// `has_offer` is only the caller's view; run_install looks at `pending` again under the lock. The
// window is shown first, so the user can follow the download.
void Updater::tray_task(bool has_offer) {
    if (has_offer) {
        env_->app->show_main_window();
        (void)run_install();
    } else {
        (void)run_check();
    }
}

}  // namespace zvn
