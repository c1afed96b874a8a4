#pragma once

// Taking one font out of the online catalog at the user's request. The font's local file stays;
// on this computer the font is then excluded from "sync all", so the next sync does not upload it
// again, and the other computers remove their managed copies at their next sync.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "config/app_config.h"

namespace zvn {

struct CatalogRemovalResult {
    bool pendingCleanup = false;  // the service accepted the removal and finishes it later
    std::optional<std::string> message;

    friend bool operator==(CatalogRemovalResult const&, CatalogRemovalResult const&) = default;
};

// Called with the credential the service rejected (a 401), to disconnect this computer.
using RejectedCredential = std::function<void(std::string const& token)>;

// Removes the catalog font with this content key, for the connected computer whose configuration
// and device credential are given (the caller checks the connection first). A 404 counts as
// done: the font is already gone. After success the configuration forgets the font, but only
// while it still belongs to the same device.
[[nodiscard]] std::expected<CatalogRemovalResult, std::string> remove_catalog_font(
    std::string const& sha256, AppConfig const& config, std::string const& token,
    RejectedCredential const& on_rejected);

// {"pendingCleanup":…,"message":…}, compact.
[[nodiscard]] std::string catalog_removal_result_json(CatalogRemovalResult const& result);

}  // namespace zvn
