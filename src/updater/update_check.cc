// The update check: ask the service, remember its answer, tell the page and the tray.

#include <fmt/format.h>

#include "logging/logging.h"
#include "platform/host.h"
#include "platform/program_file.h"
#include "updater/updater_state.h"

namespace zvn {

std::expected<std::optional<UpdateOffer>, std::string> Updater::ask_service() const {
    auto server_url = env_->server_url();
    if (!server_url) return std::unexpected(server_url.error());
    auto endpoint = update_endpoint(*server_url);
    if (!endpoint) return std::unexpected(endpoint.error());
    std::string const version = state_->current_version;  // fixed since set-up
    auto const url = fill_update_endpoint(*endpoint, PlatformName, ArchitectureName, version);
    auto reply = fetch_manifest(url, updater_user_agent(version));
    if (!reply) return std::unexpected(reply.error());
    if (reply->status == 204) return std::nullopt;
    if (reply->status < 200 || reply->status > 299) {
        return std::unexpected(std::string{"Could not fetch a valid release JSON from the remote"});
    }
    auto running = parse_semver(version);
    if (!running) return std::unexpected(running.error());
    return read_update_manifest(reply->body, *running, fmt::format("{}-{}", PlatformName, ArchitectureName));
}

UpdateStatus Updater::run_check() {
    {
        std::lock_guard lock(mutex_);
        if (!state_->enabled || state_->checking || state_->installing) return status_locked();
        state_->checking = true;
    }
    emit_state();

    auto outcome = ask_service();
    // An offer this copy cannot take (a program file the user cannot replace) is no offer: the
    // page and the tray would otherwise propose an installation that must fail half-way.
    std::optional<std::string> not_installable;
    if (outcome && *outcome) {
        if (auto replaceable = check_program_replaceable(env_->program); !replaceable) {
            not_installable = fmt::format(
                "Version {} is available, but this copy of Zelvane Desktop cannot replace itself: {}. Install the "
                "new version the same way as this one.",
                (*outcome)->info.version, replaceable.error());
        }
    }
    {
        std::lock_guard lock(mutex_);
        state_->checking = false;
        state_->last_checked_at = env_->clock->now_utc();
        std::string const& running = state_->current_version;
        if (!outcome) {
            log_warn(UpdaterTarget, "Update check failed: {}", outcome.error());
            state_->error = outcome.error();
        } else if (not_installable) {
            log_warn(UpdaterTarget, "Update check failed: {}", *not_installable);
            state_->pending.reset();
            state_->error = not_installable;
        } else if (*outcome) {
            log_info(UpdaterTarget, "Update {} is available (running {}).", (*outcome)->info.version, running);
            state_->pending = std::move(**outcome);
            state_->error.reset();
        } else {
            log_info(UpdaterTarget, "No update available (running {}).", running);
            state_->pending.reset();
            state_->error.reset();
        }
    }
    emit_state();
    return status();
}

}  // namespace zvn
