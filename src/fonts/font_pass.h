#pragma once

// The font pass of a sync run, in three phases: the chosen local fonts go up to the online
// catalog (write-once uploads within the plan's per-file limit, slowing down when the service
// limits the rate), the whole catalog is read from one unchanged snapshot, and the managed fonts
// of this computer are brought in line with it (downloads and installs, removals, waiting writes
// for files held open). run_sync (sync_run.h) runs the phases in order and ends the run.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/sync_engines.h"
#include "adapters/sync_results.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "client/catalog_records.h"
#include "client/entitlements.h"
#include "client/service_error.h"
#include "config/app_config.h"
#include "config/managed_manifest.h"
#include "fonts/font_description.h"
#include "fonts/font_pass_outcomes.h"
#include "fonts/font_scan.h"

namespace zvn {

class ApiClient;
struct FontInstallContext;

// Sends one "sync-font" event.
using FontReporter = std::function<void(SyncFontPayload const&)>;

// The user font folder as one run sees it. It is walked once at the start, and that walk gives
// the fonts to upload, the plan's local fonts and the installed fonts the check-in reports; only a
// run that installed or removed a font walks it again at the end. managed-fonts.json is read once,
// at the first need, and kept in step with what the run changes.
struct RunFontFolder {
    std::optional<std::expected<ManagedManifest, std::string>> manifest;
    std::vector<ScannedFont> walk;  // display order, managed fonts included
    bool changed = false;           // the run installed or removed a font file
};

// The state of one run's font pass, created at its start and dropped at its end.
struct FontRun {
    ApiClient& client;
    AppConfig const& config;  // the snapshot the cycle read at its start; never written
    Uuid deviceId;            // config.json is changed only while it still names this device
    Clock const& clock;
    WorkerSleep const& sleep;
    ProgressReporter const& progress;
    FontReporter const& report_font;
    bool userRequested = false;  // a Sync now of the user's: the folder is walked, never a kept walk reused

    SyncReport counts;  // scanned, uploaded, installed, removed, skipped, failed, waiting
    std::uint32_t rateLimitWaits = 0;  // over the whole run, never reset
    std::optional<std::string> summary;  // the last problem worth showing; lastError at the end
    std::optional<ServiceError> fatal;   // ends the run once the current phase has recorded its outcomes
    FontPassOutcomes outcomes;
    RunFontFolder folder;
    // recentFontErrors as config.json holds them after the run's last flush, so that a flush
    // with nothing to change there does not read the file.
    std::vector<FontError> knownFontErrors;
};

// managed-fonts.json as the run knows it: read at the first call, then kept.
[[nodiscard]] std::expected<ManagedManifest, std::string> run_managed_fonts(FontRun& run);

// Walks the user font folder for the run (an automatic run may reuse the last walk while the file
// watcher proves the folder unchanged); the user's own fonts (managed ones left out), in display
// order. The error is the folder's or the manifest's text.
// The list points into the run's walk: it lasts until the run walks the folder again.
[[nodiscard]] std::expected<LocalFontRefs, ServiceError> scan_run_fonts(FontRun& run);

// The sha256 of every font in the user font folder, managed ones included, in display order: the
// start's walk, or a new one when the run installed or removed a font.
// They point into the run's walk, as the list of scan_run_fonts does.
[[nodiscard]] std::expected<std::vector<std::string_view>, ServiceError> installed_font_hashes(FontRun& run);

// The upload phase over the scanned fonts, in scan order. A 401 of the service or a paused
// account sets `fatal`; a plan-limit refusal or the 31st rate-limit answer ends the phase early.
// The error is a failed change of config.json after an upload, which ends the run at once.
[[nodiscard]] std::expected<void, ServiceError> upload_fonts(FontRun& run, LocalFontRefs const& fonts);

// The whole online catalog as one consistent snapshot.
struct FontCatalog {
    std::vector<RemoteFont> fonts;  // in page order
    FontEntitlements entitlements;  // of the first page
    std::string snapshot;
};

// Reads every page of the catalog; retries a catalog that changed meanwhile after 0.5, 1, 2 and
// 4 s. None after the fifth change in a row: the run then ends early as a success.
[[nodiscard]] std::expected<std::optional<FontCatalog>, ServiceError> read_font_catalog(FontRun& run);

// Installs the catalog fonts missing here and removes the managed fonts that left the catalog,
// keeping managed-fonts.json and the waiting writes up to date. An error ends the run (a fatal
// download failure only after the waiting writes were queued and the outcomes flushed).
// The install context is asked for only when there is something to install or remove, so a run
// that changes nothing never loads the system's font configuration. The desktop is told of the
// changes once, at the end of the phase, whatever ended it.
[[nodiscard]] std::expected<void, ServiceError> install_and_remove_fonts(FontRun& run, FontCatalog const& catalog,
                                                                         FontContextSource const& context_source);

// The bytes of one catalog font, at most sizeBytes + 1 of them (a longer body then fails the
// install's integrity check). A size of 0 or above `limit` fails before any request.
[[nodiscard]] std::expected<std::string, ServiceError> download_font(ApiClient& client, RemoteFont const& font,
                                                                     std::uint64_t limit);

}  // namespace zvn
