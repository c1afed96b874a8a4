#pragma once

// The connection request in progress, as config.json and the page hold it. Its secret belongs
// in the credential store; a `secret` met in an old config.json is read and kept so that the
// claim can still use it, but no writer here ever puts it back into a file or a page payload.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/uuid.h"

namespace zvn {

struct PendingPairing {
    Uuid pairingId;
    std::string code;
    std::string verificationUrl;
    UtcTime expiresAt{};
    std::optional<std::string> secret;  // only from a file written before the credential store held it

    friend bool operator==(PendingPairing const&, PendingPairing const&) = default;
};

// `pairingId`, `code`, `verificationUrl` and `expiresAt` required; `secret`, when present, a string.
[[nodiscard]] json::Read<PendingPairing> read_pending_pairing(json::Node const& node);

// The four public keys in order; never the secret.
[[nodiscard]] nlohmann::ordered_json to_json(PendingPairing const& pairing);
// The same, compact: the answer of "start_pairing" and the snapshot's `pendingPairing`.
[[nodiscard]] std::string pending_pairing_json(PendingPairing const& pairing);

// The one expiry test shared by the claim, the snapshot's pruning and the deep-link check.
[[nodiscard]] bool is_pairing_expired(PendingPairing const& pairing, UtcTime now);

}  // namespace zvn
