/*
 * Turns a connection request in progress into JSON and back, and decides when it has run out.
 * Reading looks for the required keys first, then takes the values in turn and returns the first
 * error it meets. Writing leaves the secret out, so a request that is read and written again no
 * longer carries it.
 */
#include "config/pending_pairing.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"

namespace zvn {

json::Read<PendingPairing> read_pending_pairing(json::Node const& node) {
    auto fields = json::Fields::of(node, "struct PendingPairing",
                                   {"pairingId", "secret", "code", "verificationUrl", "expiresAt"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    // A missing key is reported ahead of a wrong value in another one, and the unchecked
    // dereferences of find() below depend on this loop.
    for (auto key : {"pairingId", "code", "verificationUrl", "expiresAt"}) {
        if (fields->find(key) == nullptr) {
            return std::unexpected(fields->missing(key));
        }
    }
    PendingPairing out;
    auto id = read_uuid(*fields->find("pairingId"));
    if (!id) {
        return std::unexpected(id.error());
    }
    out.pairingId = *id;
    for (auto [key, target] : {std::pair{"code", &out.code}, std::pair{"verificationUrl", &out.verificationUrl}}) {
        auto text = fields->find(key)->as_string();
        if (!text) {
            return std::unexpected(text.error());
        }
        *target = std::move(*text);
    }
    auto expires_at = read_time(*fields->find("expiresAt"));
    if (!expires_at) {
        return std::unexpected(expires_at.error());
    }
    out.expiresAt = *expires_at;
    if (auto const* secret = fields->find("secret")) {
        auto text = secret->as_string();
        if (!text) {
            return std::unexpected(text.error());
        }
        out.secret = std::move(*text);
    }
    return out;
}

nlohmann::ordered_json to_json(PendingPairing const& pairing) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["pairingId"] = to_string(pairing.pairingId);
    out["code"] = pairing.code;
    out["verificationUrl"] = pairing.verificationUrl;
    out["expiresAt"] = format_rfc3339(pairing.expiresAt);
    return out;
}

std::string pending_pairing_json(PendingPairing const& pairing) {
    return json::write_compact(to_json(pairing));
}

// The moment of expiry already counts as expired: with expiresAt at 12:00:00, a call at exactly
// 12:00:00 answers true.
bool is_pairing_expired(PendingPairing const& pairing, UtcTime now) {
    return now >= pairing.expiresAt;
}

}  // namespace zvn
