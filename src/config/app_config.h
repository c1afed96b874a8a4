#pragma once

// What this computer remembers between runs (config.json): identity, the connection to the
// service, preferences, the font selection, the last known state of the online catalogs, the
// sync back-off and the recent problems. It never holds the device credential or the pairing
// secret. Every user works on its own copy; the file is the only shared one (config_store.h).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/uuid.h"
#include "client/entitlements.h"
#include "config/pending_pairing.h"

namespace zvn {

// The status of one kind of synced asset, for the page.
struct SyncAdapter {
    std::string kind;
    bool available = false;
    std::optional<std::string> reasonUnavailable;

    friend bool operator==(SyncAdapter const&, SyncAdapter const&) = default;
};

// The 32 keys of config.json, in the order they are written.
struct AppConfig {
    Uuid installationId;
    std::optional<Uuid> deviceId;
    std::string deviceName;
    std::string serverUrl;
    bool autoSync = true;
    std::set<std::string> selectedLocalFontHashes;
    bool syncAllFonts = false;
    std::set<std::string> excludedLocalFontHashes;
    std::set<std::string> favoriteLocalFontHashes;
    std::set<std::string> remoteFontHashes;
    std::optional<UtcTime> lastSyncAt;
    std::optional<std::string> lastError;
    std::uint64_t remoteFontCount = 0;
    FontEntitlements entitlements;
    std::vector<SyncAdapter> adapters;
    std::optional<PendingPairing> pendingPairing;
    std::uint32_t syncFailures = 0;
    std::optional<UtcTime> nextRetryAt;
    std::optional<std::string> connectionNotice;
    bool syncPaused = false;
    std::vector<FontError> recentFontErrors;
    std::map<std::string, Uuid> remoteFontIds;  // sha256 -> catalog id
    std::optional<bool> launchAtLogin;
    std::optional<std::string> changeCursor;
    std::optional<std::string> pendingChangeCursor;
    bool syncGraphics = true;
    std::set<Uuid> skippedGraphicIds;
    std::uint64_t remoteGraphicCount = 0;
    std::vector<FontError> recentGraphicErrors;
    bool syncProjects = true;
    std::uint64_t savedProjectCount = 0;
    std::vector<FontError> recentProjectErrors;

    // Every key, nested records included; times to the nanosecond.
    friend bool operator==(AppConfig const&, AppConfig const&) = default;
};

// A fresh record: a new random installationId, this computer's name, the build's server URL,
// the free plan and the four adapters. Never fails.
[[nodiscard]] AppConfig default_config();

// The whole content of config.json. Keys missing at the top level take their defaults; inside
// nested records they are errors. The error is the reader's text with " at line L column C".
[[nodiscard]] std::expected<AppConfig, std::string> parse_app_config(std::string_view bytes);

// `kind` and `available` required, a missing `reasonUnavailable` is null.
[[nodiscard]] json::Read<SyncAdapter> deserialize_sync_adapter(json::Node const& node);

// The record in key order; `write_pretty` of it is the file's content.
[[nodiscard]] nlohmann::ordered_json to_json(AppConfig const& config);
[[nodiscard]] nlohmann::ordered_json to_json(SyncAdapter const& adapter);
// Compact text for the page.
[[nodiscard]] std::string sync_adapter_json(SyncAdapter const& adapter);

[[nodiscard]] inline AppConfig clone_config(AppConfig const& config) { return config; }
[[nodiscard]] inline bool config_equals(AppConfig const& a, AppConfig const& b) { return a == b; }

}  // namespace zvn
