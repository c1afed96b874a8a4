/*
 * Carries a pairing from the first request to the stored credential. start_pairing_request asks
 * for a code, then puts the pending request in config.json and its secret in the credential store;
 * claim_pairing makes one attempt per call to trade that secret for a device credential and tells
 * the caller how things stand. Request and secret live in two places, so the order in which they
 * are written and removed matters throughout. Clearing goes by pairing id, so that a late poll
 * cannot wipe a newer request. Local read and save failures come back as the error value, the
 * service's verdict as a poll status.
 */
#include "pairing/pairing.h"

#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/build_info.h"
#include "base/clock.h"
#include "client/api_client.h"
#include "client/pairing_records.h"
#include "config/config_changes.h"
#include "config/config_store.h"
#include "logging/logging.h"
#include "platform/device_credentials.h"
#include "platform/host.h"

namespace zvn {
namespace {

constexpr std::string_view PairingFlowTarget = "zvn_desktop_lib::pairing";
constexpr std::string_view StartPath = "/api/sync/v1/pairing/start";
constexpr std::string_view ClaimPath = "/api/sync/v1/pairing/claim";

PairingPollResult failed(std::string message) {
    return {PairingPollStatus::failed, std::move(message), std::nullopt};
}

PairingPollResult with_status(PairingPollStatus status) {
    return {status, std::nullopt, std::nullopt};
}

// Clears the pending pairing, then answers "failed" with `message`, or the clear's error text.
std::expected<PairingPollResult, std::string> clear_and_fail(DeviceCredentials& credentials, Uuid const& pairing_id,
                                                            std::string message) {
    if (auto cleared = clear_pending_pairing(credentials, pairing_id); !cleared) {
        return std::unexpected(cleared.error());
    }
    return failed(std::move(message));
}

// A 202 reports "finalizing" only with exactly that status word; anything else is still waiting.
PairingPollStatus accepted_status(HttpReply const& reply) {
    // The 202 itself already says that the claim was accepted but is not complete, so a body that
    // is cut off, is not JSON or has an unexpected shape must not end the pairing.
    if (reply.body_error) {
        return PairingPollStatus::waiting;
    }
    auto document = json::parse(reply.body);
    if (!document) {
        return PairingPollStatus::waiting;
    }
    auto fields = json::Fields::of(document->root(), "struct PairingClaimResponse", {"status"});
    if (!fields) {
        return PairingPollStatus::waiting;
    }
    auto const* status = fields->find("status");
    if (status == nullptr || status->kind() != json::Node::Kind::String) {
        return PairingPollStatus::waiting;
    }
    return status->as_string() == "finalizing" ? PairingPollStatus::finalizing : PairingPollStatus::waiting;
}

// A broken body, invalid JSON and a wrong shape all become nullopt; claim_pairing answers them
// alike, with a retry.
std::optional<PairingClaimResponse> read_claim_reply(HttpReply const& reply) {
    if (reply.body_error) {
        return std::nullopt;
    }
    auto document = json::parse(reply.body);
    if (!document) {
        return std::nullopt;
    }
    auto claim = read_pairing_claim_response(document->root());
    if (!claim) {
        return std::nullopt;
    }
    return std::move(*claim);
}

// Needs a claim with both token and device id, which claim_pairing checks first. The credential is
// saved before the configuration names the device, so a failing store never leaves a device id
// recorded here without its credential. The pairing secret goes last: after an early return it is
// still there for another claim.
std::expected<PairingPollResult, std::string> approve(DeviceCredentials& credentials, PairingClaimResponse const& claim) {
    if (auto saved = credentials.save_device_token(*claim.token); !saved) {
        return std::unexpected(saved.error());
    }
    if (auto stored = store_pairing_result(*claim.deviceId, claim.entitlements); !stored) {
        return std::unexpected(stored.error());
    }
    credentials.delete_pairing_secret();
    log_info(PairingFlowTarget, "This computer was connected to Zelvane.");
    return with_status(PairingPollStatus::approved);
}

}  // namespace

std::expected<PendingPairing, ServiceError> start_pairing_request(DeviceCredentials& credentials) {
    auto config = read_config();
    if (!config) {
        return std::unexpected(local_error(config.error()));
    }
    // Built without a device credential, as is the client for the claim: the claim is backed by
    // the pairing secret in its body instead.
    auto client = api_client_new(config->serverUrl, std::nullopt, SyncRunTimeouts);
    if (!client) {
        return std::unexpected(client.error());
    }
    nlohmann::ordered_json body;
    body["appVersion"] = std::string{program_version()};
    body["deviceName"] = config->deviceName;
    body["installationId"] = to_string(config->installationId);
    body["platform"] = PlatformName;
    auto reply = api_post_pairing_start(*client, StartPath, body);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    // The request is written first and its secret second: a config.json that cannot be saved
    // then leaves the earlier request together with its own secret, and the new secret never
    // sits in the store without a request of its own.
    PendingPairing pending{reply->pairingId, reply->code, reply->verificationUrl, reply->expiresAt, std::nullopt};
    auto earlier = update_config([&](AppConfig& working) {
        // Puts the new request in place and returns the one it replaced, if any, which the
        // rollback below needs.
        return std::exchange(working.pendingPairing, pending);
    });
    if (!earlier) {
        return std::unexpected(local_error(earlier.error()));
    }
    if (auto saved = credentials.save_pairing_secret(reply->secret); !saved) {
        // The store still holds the earlier request's secret: that request comes back.
        (void)update_config([&](AppConfig& working) {
            // Another start may have replaced the request between the two updates, and that newer
            // one must stay. If there was no earlier request, `*earlier` is empty and the
            // assignment just clears the field. The rollback's own result is ignored, so the
            // caller sees the error of the secret's save.
            if (working.pendingPairing && working.pendingPairing->pairingId == pending.pairingId) {
                working.pendingPairing = *earlier;
            }
        });
        return std::unexpected(local_error(saved.error()));
    }
    log_info(PairingFlowTarget, "Connection request started.");
    return pending;
}

std::expected<PairingPollResult, std::string> claim_pairing(DeviceCredentials& credentials, Clock const& clock,
                                                           std::uint32_t retry_count) {
    auto config = read_config();
    if (!config) {
        return std::unexpected(config.error());
    }
    if (!config->pendingPairing) {
        return failed("Start a connection request first.");
    }
    // This copy's id is used for each later clear, so a request started while the claim is on the
    // network has a different id and survives.
    PendingPairing const pending = *config->pendingPairing;
    // Checked against the local clock before the secret is loaded, so an expired code costs
    // neither a store read nor a request.
    if (is_pairing_expired(pending, clock.now_utc())) {
        return clear_and_fail(credentials, pending.pairingId, "The connection code expired. Start again.");
    }
    // A store that cannot be reached is not "no secret": the request stays for the next poll.
    auto stored_secret = credentials.load_pairing_secret();
    if (!stored_secret) {
        return std::unexpected(stored_secret.error());
    }
    // A config.json written before the secret moved to the credential store may still hold it.
    std::optional<std::string> secret = std::move(*stored_secret);
    if (!secret) {
        secret = pending.secret;
    }
    // With no secret in either place the request can never be claimed, so it is cleared instead of
    // being polled until it expires.
    if (!secret) {
        return clear_and_fail(credentials, pending.pairingId, "Start a connection request first.");
    }

    auto client = api_client_new(config->serverUrl, std::nullopt, SyncRunTimeouts);
    if (!client) {
        // Nothing was sent, so the pending request and its secret are left as they are.
        return failed(client.error().message);
    }
    nlohmann::ordered_json body;
    body["pairingId"] = to_string(pending.pairingId);
    body["secret"] = *secret;
    auto const reply = api_post_raw(*client, ClaimPath, body);

    // Counts this attempt as well: 0 becomes 1. At 4294967295 the value stays put, because adding
    // 1 would wrap to 0 and make a long series of failures look like a fresh start.
    std::uint32_t const attempt =
        retry_count == std::numeric_limits<std::uint32_t>::max() ? retry_count : retry_count + 1;
    if (!reply) {
        return pairing_retry_delay(reply.error(), attempt);
    }
    // 202 is also a 2xx status, so it is handled before the general success path, which would
    // expect a complete claim in the body.
    if (reply->status == 202) {
        return with_status(accepted_status(*reply));
    }
    if (!is_success_status(reply->status)) {
        auto const error = service_error_from_response(ErrorOrigin::response, *reply);
        // An error that is not final keeps the request and its secret for the next poll. A final
        // one discards both, and the user needs a new code.
        if (!is_final_error(error)) {
            return pairing_retry_delay(error, attempt);
        }
        log_warn(PairingFlowTarget, "Connection request failed: {}", error.message);
        return clear_and_fail(credentials, pending.pairingId, error.message);
    }
    auto const claim = read_claim_reply(*reply);
    if (!claim) {
        // A success that cannot be read may still be an approval, so it is retried with the
        // request kept, not reported as a failure.
        return pairing_retry_delay(unreadable_response_error(), attempt);
    }
    // Any other status word, known or not, means that polling goes on.
    if (claim->status != "approved") {
        return with_status(PairingPollStatus::waiting);
    }
    // approve dereferences both fields, so this check has to come first.
    if (!claim->token || !claim->deviceId) {
        return clear_and_fail(credentials, pending.pairingId,
                              "Zelvane approved the computer without issuing a credential. Start over with a new code.");
    }
    return approve(credentials, *claim);
}

std::expected<void, std::string> clear_pending_pairing(DeviceCredentials& credentials, Uuid const& pairing_id) {
    auto cleared = update_config([&](AppConfig& working) {
        // Compared inside the update, against the configuration being changed and not an earlier
        // read. No match, because the request is already gone or a newer one took its place, is a
        // success that leaves the secret alone, since it may belong to the newer request.
        if (!working.pendingPairing || working.pendingPairing->pairingId != pairing_id) {
            return false;
        }
        working.pendingPairing.reset();
        return true;
    });
    if (!cleared) {
        return std::unexpected(std::move(cleared.error()));
    }
    // Only after the configuration was saved without the request: had the secret gone first, a
    // failed save would leave a request that cannot be claimed.
    if (*cleared) {
        credentials.delete_pairing_secret();
    }
    return {};
}

}  // namespace zvn
