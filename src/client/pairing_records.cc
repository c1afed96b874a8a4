/*
 * Turns parsed JSON nodes into the pairing and device records. Each function gives a ReplyReader
 * the node and the keys it knows, takes the fields one by one, then calls finish for the record or
 * the first error. After a failure the later calls return empty values without reading, so no
 * check is needed between fields.
 */
#include "client/pairing_records.h"

#include "base/rfc3339.h"
#include "client/reply_reader.h"

namespace zvn {

// Only keys in the brace list are checked for repeats, so a new field needs its key there as well
// as a call below.
json::Read<PairingStartResponse> read_pairing_start_response(json::Node const& node) {
    ReplyReader reader{node, "struct PairingStartResponse",
                       {"pairingId", "secret", "code", "verificationUrl", "expiresAt"}};
    PairingStartResponse reply;
    reply.pairingId = reader.required("pairingId", read_uuid);
    reply.secret = reader.required("secret", read_string);
    reply.code = reader.required("code", read_string);
    reply.verificationUrl = reader.required("verificationUrl", read_string);
    reply.expiresAt = reader.required("expiresAt", read_time);
    // finish can be called only on an rvalue, which marks the reader as spent: it may move its
    // stored error out.
    return std::move(reader).finish(std::move(reply));
}

json::Read<PairingClaimResponse> read_pairing_claim_response(json::Node const& node) {
    ReplyReader reader{node, "struct PairingClaimResponse", {"status", "token", "deviceId", "entitlements"}};
    PairingClaimResponse reply;
    reply.status = reader.required("status", read_string);
    // A reply of just {"status": "approved"} reads successfully with these three empty, so callers
    // can't infer a token from the status.
    reply.token = reader.optional("token", read_string);
    reply.deviceId = reader.optional("deviceId", read_uuid);
    reply.entitlements = reader.optional("entitlements", read_font_entitlements);
    return std::move(reader).finish(std::move(reply));
}

json::Read<DevicePatchEntry> read_device_patch_entry(json::Node const& node) {
    ReplyReader reader{node, "struct DevicePatchEntry", {"name", "syncEnabled"}};
    DevicePatchEntry entry;
    entry.name = reader.required("name", read_string);
    entry.syncEnabled = reader.optional("syncEnabled", read_bool);
    return std::move(reader).finish(std::move(entry));
}

json::Read<DevicePatchResponse> read_device_patch_response(json::Node const& node) {
    ReplyReader reader{node, "struct DevicePatchResponse", {"device"}};
    DevicePatchResponse reply;
    // The nested record reader has the same signature as read_string, so an error inside the
    // device becomes the error of the whole reply.
    reply.device = reader.required("device", read_device_patch_entry);
    return std::move(reader).finish(std::move(reply));
}

}  // namespace zvn
