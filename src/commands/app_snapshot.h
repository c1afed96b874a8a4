#pragma once

// The "app_snapshot" command: everything the page shows, rebuilt on every call from config.json,
// a fresh scan of the user font folder, the managed-font manifest, the waiting writes, the
// credential store and the two sync flags. On the way it drops an expired pairing and forgets the
// marks of fonts that left the font folder; nothing else survives the call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "client/entitlements.h"
#include "config/app_config.h"
#include "config/pending_pairing.h"
#include "deferred/pending_writes.h"
#include "fonts/font_description.h"
#include "graphics/graphic_lookups.h"

namespace zvn {

class DeviceCredentials;

// One font this program installed, with the names read from its file.
struct ManagedFontInfo {
    Uuid fontId;
    std::string sha256;
    std::string fileName;
    std::optional<std::string> familyName;
    std::optional<std::string> styleName;
    std::vector<std::string> familyNames;
    std::uint64_t sizeBytes = 0;
    UtcTime installedAt{};
    bool missing = false;  // the file cannot be found or read as a font
    bool inCatalog = false;
};

// The keys of the page's state, in the order they are written.
struct AppSnapshot {
    bool connected = false;
    std::string deviceName;
    std::string platform;
    std::string appVersion;
    std::string serverUrl;
    bool autoSync = true;
    bool syncAllFonts = false;
    bool launchAtLogin = false;  // the autostart entry's state, not config.json's choice
    bool syncing = false;
    bool syncPaused = false;
    std::optional<std::string> connectionNotice;
    std::optional<UtcTime> lastSyncAt;
    std::optional<std::string> lastError;
    std::uint32_t syncFailures = 0;
    std::optional<UtcTime> retryAt;
    std::vector<FontError> recentErrors;
    std::vector<PendingWriteInfo> pendingWrites;  // in the file's order
    bool changeFeedAvailable = false;
    std::uint64_t remoteFontCount = 0;
    std::uint64_t localFontCount = 0;
    std::uint64_t managedFontCount = 0;
    std::vector<ManagedFontInfo> managedFonts;
    FontEntitlements entitlements;
    std::vector<SyncAdapter> adapters;
    std::vector<LocalFont> localFonts;
    std::optional<PendingPairing> pendingPairing;
    bool syncGraphics = true;
    std::optional<std::string> graphicsFolder;
    std::uint64_t remoteGraphicCount = 0;
    std::uint64_t skippedGraphicCount = 0;
    std::uint64_t removedGraphicCount = 0;
    bool syncProjects = true;
    std::optional<std::string> projectsFolder;
    std::uint64_t savedProjectCount = 0;
    // Names localFonts with its marks: the page hands it back, and the same list is not sent again.
    std::string localFontsToken;
};

// What a scan of the user font folder found, the program's own fonts left out. `folderRead` is
// false when the folder does not exist: an empty list then says nothing about which fonts left.
struct LocalFontScan {
    std::vector<LocalFont> fonts;
    bool folderRead = false;
};

// Where the snapshot's parts come from; tests hand in their own scan.
struct SnapshotSources {
    DeviceCredentials& credentials;
    Clock const& clock;
    // The user's fonts in scan order, or the scan's error text.
    std::function<std::expected<LocalFontScan, std::string>()> scan_local_fonts;
    // Files in the "Removed graphics" archive.
    std::function<std::uint64_t()> removed_graphic_count = list_removed_graphics;
};

// Everything but launchAtLogin (false here), which the command asks the autostart entry for.
// Fails with the font scan's text, config.json's read or save text, or the manifest's text.
[[nodiscard]] std::expected<AppSnapshot, std::string> build_app_snapshot(SnapshotSources const& sources);

// The page's form, compact. The pending pairing goes without its secret. When `held_token` (what
// the page says it holds) equals localFontsToken, localFonts is null: thousands of fonts cost
// more to write, hand over and read again than everything else together.
[[nodiscard]] std::string app_snapshot_json(AppSnapshot const& snapshot, std::string_view held_token = {});

}  // namespace zvn
