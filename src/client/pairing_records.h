#pragma once

// The service's replies to pairing and to device changes, as this computer reads them. Unknown
// keys are ignored; a key given twice, a missing required key or a wrong type fails the reply.

#include <optional>
#include <string>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/uuid.h"
#include "client/entitlements.h"

namespace zvn {

// The reply to POST "/api/sync/v1/pairing/start": all five keys required. It becomes the pending
// pairing field for field; the secret goes to the credential store and nowhere else.
struct PairingStartResponse {
    Uuid pairingId;
    std::string secret;
    std::string code;
    std::string verificationUrl;
    UtcTime expiresAt{};  // RFC 3339 with any offset, held as UTC
};

// The body of a successful claim (any 2xx but 202). Only `status` "approved" is acted on.
struct PairingClaimResponse {
    std::string status;
    std::optional<std::string> token;  // missing or null: none
    std::optional<Uuid> deviceId;
    std::optional<FontEntitlements> entitlements;
};

// The device record after a PATCH "/api/sync/v1/devices/{}".
struct DevicePatchEntry {
    std::string name;
    std::optional<bool> syncEnabled;  // missing or null: leave the sync state alone

    friend bool operator==(DevicePatchEntry const&, DevicePatchEntry const&) = default;
};

struct DevicePatchResponse {
    DevicePatchEntry device;
};

[[nodiscard]] json::Read<PairingStartResponse> read_pairing_start_response(json::Node const& node);
[[nodiscard]] json::Read<PairingClaimResponse> read_pairing_claim_response(json::Node const& node);
[[nodiscard]] json::Read<DevicePatchEntry> read_device_patch_entry(json::Node const& node);
[[nodiscard]] json::Read<DevicePatchResponse> read_device_patch_response(json::Node const& node);

}  // namespace zvn
