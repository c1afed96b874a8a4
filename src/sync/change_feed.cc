/*
 * Polls the service for account changes and decides whether they call for a sync and when to ask
 * again. A poll reads the configuration and credential, gets a client from the link, fetches one
 * page and stores its cursor; failures go through change_poll_error, which picks the delay. The
 * configuration is read before the request and may change during it, so later writes check that
 * the device is still the same one.
 */
#include "sync/change_feed.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "adapters/disconnect.h"
#include "adapters/sync_flags.h"
#include "client/api_client.h"
#include "client/change_records.h"
#include "client/url.h"
#include "config/config_store.h"
#include "logging/logging.h"
#include "sync/adapter_registry.h"
#include "sync/sync_steps.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view FeedTarget = "zvn_desktop_lib::changes";
constexpr auto IdlePoll = 30s;
// More pages are waiting: fetch the next one soon.
constexpr auto NextPagePoll = 3s;
constexpr auto PausedPoll = 60s;
// The service does not offer the feed; ask rarely.
constexpr auto NoFeedPoll = 900s;
constexpr auto RateLimitedPoll = 60s;
constexpr auto LongestFailurePoll = 120s;

// Failed polls in a row of the "other" class; nothing else reads it.
std::atomic<std::uint32_t> change_poll_failures{0};

ChangePollOutcome idle() { return {IdlePoll, false, false}; }

// Filters out font changes the stored configuration already reflects: an upsert whose hash is
// known, or a delete of an id not listed. Whatever cannot be judged, such as a missing hash or an
// unreadable id, counts as needing a sync.
bool font_change_needs_sync(ChangeEntry const& entry, AppConfig const& config) {
    if (entry.op == "upsert") return !entry.sha256 || !config.remoteFontHashes.contains(*entry.sha256);
    if (entry.op == "delete") {
        auto const id = parse_uuid(entry.id);
        if (!id) return true;
        return std::ranges::any_of(config.remoteFontIds, [&](auto const& known) { return known.second == *id; });
    }
    return true;  // an operation this program does not know: let a sync find out
}

bool needs_sync(ChangesResponse const& reply, AppConfig const& config) {
    // Here the service has answered normally, so a pause still stored asks for a sync even when no
    // changes are listed.
    if (reply.resync || config.syncPaused) return true;
    return std::ranges::any_of(reply.changes, [&](ChangeEntry const& entry) {
        if (entry.kind == "fonts") return font_change_needs_sync(entry, config);
        // Kinds without an adapter, or with one that is unavailable, request nothing; any change
        // of another available kind does.
        auto const* adapter = adapter_for_kind(entry.kind);
        return adapter && adapter->is_available();
    });
}

// Stores `paused` unless config.json names another device or is paused already; true when stored.
bool store_pause(Uuid const& device_id) {
    bool stored = false;
    auto const saved = update_config([&](AppConfig& config) {
        if (config.deviceId != device_id || config.syncPaused) return;
        config.syncPaused = true;
        config.lastError.reset();
        stored = true;
    });
    // The flag alone is not enough: the lambda may have set it although saving the configuration
    // then failed.
    return saved.has_value() && stored;
}

}  // namespace

// The returned pointer leads into the link and ends with drop() or the next rebuild. The URL and
// credential are recorded only after a client was built; after a failure client_ is empty, so the
// old strings cannot match by themselves.
std::expected<ApiClient*, ServiceError> ChangeFeedLink::client_for(std::string const& server_url,
                                                                   std::string const& credential) {
    if (client_ && server_url == server_url_ && credential == credential_) return &*client_;
    client_.reset();
    auto client = api_client_new(server_url, credential, ChangeFeedTimeouts);
    if (!client) return std::unexpected(std::move(client.error()));
    client_.emplace(std::move(*client));
    server_url_ = server_url;
    credential_ = credential;
    return &*client_;
}

ChangePollOutcome poll_changes(SyncServices const& services) {
    ChangeFeedLink link;
    return poll_changes(services, link);
}

ChangePollOutcome poll_changes(SyncServices const& services, ChangeFeedLink& link) {
    auto const config = read_config();
    if (!config) return idle();
    auto const credential = services.credentials.load_device_token();
    if (!config->deviceId || !credential || !config->autoSync) {
        // Not polling: no connection to the service, and no credential, is kept meanwhile.
        link.drop();
        return idle();
    }
    auto const device_id = *config->deviceId;

    // A stored cursor that fails the test is left as it is and not sent.
    auto const path = config->changeCursor && is_valid_change_cursor(*config->changeCursor)
                          ? path_with_query("/api/sync/v1/changes", {{"since", *config->changeCursor}})
                          : std::string("/api/sync/v1/changes");
    auto client = link.client_for(config->serverUrl, *credential);
    if (!client) return change_poll_error(services, device_id, *credential, std::move(client.error()));
    auto reply = api_get_changes(**client, path);
    if (!reply) {
        // This destroys the client that `client` points to, so it must not be used afterwards; the
        // error lives in `reply` and stays valid.
        link.drop();
        return change_poll_error(services, device_id, *credential, std::move(reply.error()));
    }
    // Tested before the failure count is reset and before anything is stored, so an answer with a
    // bad cursor neither counts as a success nor replaces a good cursor.
    if (!is_valid_change_cursor(reply->cursor))
        return change_poll_error(services, device_id, *credential, local_error("Invalid change cursor."));

    change_poll_failures.exchange(0);
    // Undoes the mark a 404 left, once the service answers the feed again.
    set_change_feed_available(true);

    bool const sync = needs_sync(*reply, *config);
    if (sync)
        log_info(FeedTarget, "Change feed reports {} change(s){}; requesting a sync.", reply->changes.size(),
                 reply->resync ? " (resync)" : "");
    // While a sync is pending the applied cursor stays, so later polls ask from it again; the
    // successful sync promotes the pending one.
    (void)update_config([&](AppConfig& stored) {
        // If the computer was paired anew during the request, this cursor belongs to the former
        // device and is discarded.
        if (stored.deviceId != device_id) return;
        // With A applied and a reply ending at B, a needed sync stores B as pending and the next
        // poll asks from A again; otherwise B is applied at once.
        if (sync) {
            stored.pendingChangeCursor = reply->cursor;
        } else {
            stored.changeCursor = reply->cursor;
        }
    });
    return {reply->hasMore ? NextPagePoll : IdlePoll, sync, false};
}

// `credential` must be the one the failed poll used, since the disconnect compares it with the
// stored one. The specific cases return early and leave the failure count untouched.
ChangePollOutcome change_poll_error(SyncServices const& services, Uuid const& device_id,
                                    std::string const& credential, ServiceError error) {
    log_warn(FeedTarget, "Change-feed poll failed: {}", error.message);
    if (is_rejected_credential(error)) {
        disconnect_rejected_device(services.credentials, device_id, credential);
        return {IdlePoll, false, true};
    }
    if (is_sync_paused(error)) return {PausedPoll, false, store_pause(device_id)};
    if (error.origin == ErrorOrigin::response && error.httpStatus == 404) {
        set_change_feed_available(false);
        return {NoFeedPoll, false, false};
    }
    if (is_rate_limited(error)) {
        // The service's wait is raised to at least 30 s: 5 s becomes 30 s, while 300 s stays.
        auto const wait = error.retryAfter ? std::max<std::chrono::nanoseconds>(*error.retryAfter, IdlePoll)
                                           : std::chrono::nanoseconds(RateLimitedPoll);
        return {wait, false, false};
    }
    auto const before = change_poll_failures.fetch_add(1);
    auto const exponent = std::min<std::uint32_t>(before + 1, 8);
    // The first failure waits 30 s * 2 = 60 s, the second 120 s; the third would give 240 s and is
    // cut to 120 s. The exponent limit keeps the shift in range however long the failures last.
    auto const wait = std::min<std::chrono::nanoseconds>(IdlePoll * (1LL << exponent), LongestFailurePoll);
    return {wait, false, false};
}

}  // namespace zvn
