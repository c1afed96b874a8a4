// The update check: ask the service, remember its answer, tell the page and the tray.

#include <fmt/format.h>

#include "client/url_guard.h"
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
    // An offer this copy cannot take is no offer: the page and the tray would otherwise propose
    // an installation that must fail. A package address that is not allowed is refused now, as
    // the installation would refuse it; a folder the user cannot change is no failure of the
    // check, so it is a notice of the new version and of how to get it.
    std::optional<std::string> notice;
    if (outcome && *outcome) {
        UpdateOffer const& offer = **outcome;
        if (!is_allowed_transfer_url(offer.url)) {
            outcome = std::unexpected("The update could not be installed: " + std::string{PackageAddressRefused});
        } else if (auto replaceable = check_program_replaceable(env_->program); !replaceable) {
            notice = fmt::format(
                "Version {} is available, but this copy of Zelvane Desktop cannot replace itself: {}. Install the "
                "new version the same way as this one was installed.",
                offer.info.version, replaceable.error());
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
        } else if (notice) {
            log_info(UpdaterTarget, "{}", *notice);
            state_->pending.reset();
            state_->error.reset();
            state_->notice = notice;
        } else if (*outcome) {
            log_info(UpdaterTarget, "Update {} is available (running {}).", (*outcome)->info.version, running);
            state_->pending = std::move(**outcome);
            state_->error.reset();
            state_->notice.reset();
        } else {
            log_info(UpdaterTarget, "No update available (running {}).", running);
            state_->pending.reset();
            state_->error.reset();
            state_->notice.reset();
        }
    }
    emit_state();
    return status();
}

}  // namespace zvn
