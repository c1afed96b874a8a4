/*
 * Asks the sync service to delete one font, then makes the local configuration forget it. The
 * checks that need no network come first, then the DELETE request. Only a successful reply or a
 * 404 goes on to the configuration step; other failures return early with a message for the user.
 * The result can then be turned into JSON text on its own.
 */
#include "fonts/catalog_removal.h"

#include <nlohmann/json.hpp>

#include "base/json_io.h"
#include "client/api_client.h"
#include "client/service_error.h"
#include "config/config_changes.h"

namespace zvn {
namespace {

CatalogRemovalResult read_success(std::uint16_t status, nlohmann::ordered_json const& body) {
    CatalogRemovalResult result;
    // 202: accepted, finished later, whatever the body says.
    if (status == 202) {
        result.pendingCleanup = true;
    } else if (body.is_object() && body.contains("pendingCleanup") && body["pendingCleanup"].is_boolean()) {
        result.pendingCleanup = body["pendingCleanup"].get<bool>();
    }
    if (body.is_object() && body.contains("message") && body["message"].is_string())
        result.message = body["message"].get<std::string>();
    return result;
}

}  // namespace

std::expected<CatalogRemovalResult, std::string> remove_catalog_font(std::string const& sha256,
                                                                     AppConfig const& config,
                                                                     std::string const& token,
                                                                     RejectedCredential const& on_rejected) {
    auto const id = config.remoteFontIds.find(sha256);
    if (id == config.remoteFontIds.end()) return std::unexpected("That font is not in your catalog. Sync, then try again.");
    if (!config.deviceId) return std::unexpected("Connect this computer to Zelvane first.");

    auto client = api_client_new(config.serverUrl, token, SyncRunTimeouts);
    if (!client) return std::unexpected(client.error().message);
    auto reply = api_delete_json(*client, "/api/sync/v1/fonts/" + to_string(id->second));

    CatalogRemovalResult result;
    // A 404 enters neither branch and keeps the default result: no pending cleanup and no message.
    if (reply) {
        result = read_success(reply->first, reply->second);
    } else if (reply.error().httpStatus != 404) {
        auto const& error = reply.error();
        // Calling an empty std::function throws, so the callback is tested first. The error is
        // returned whether or not it ran.
        if (is_rejected_credential(error) && on_rejected) on_rejected(token);
        return std::unexpected(error.message);
    }
    // Comes last so that a font the service refused to remove is not forgotten here. If this step
    // fails the caller gets an error although the service has answered; a repeat that meets a 404
    // arrives here again.
    if (auto forgotten = forget_catalog_font(*config.deviceId, sha256); !forgotten)
        return std::unexpected(std::move(forgotten.error()));
    return result;
}

std::string catalog_removal_result_json(CatalogRemovalResult const& result) {
    nlohmann::ordered_json out;
    out["pendingCleanup"] = result.pendingCleanup;
    out["message"] = result.message ? nlohmann::ordered_json(*result.message) : nlohmann::ordered_json(nullptr);
    return json::write_compact(out);
}

}  // namespace zvn
