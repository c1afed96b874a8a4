#pragma once

// The named changes of config.json, each one locked load-change-save cycle (config_store.h) that
// writes only when it changed something, and the rule that keeps the recent-problem lists short
// and fresh.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "client/entitlements.h"
#include "config/app_config.h"

namespace zvn {

struct FontSelectionResult {
    std::uint64_t selectedCount = 0;
    std::uint64_t maxFonts = 0;

    friend bool operator==(FontSelectionResult const&, FontSelectionResult const&) = default;
};

struct FavoriteResult {
    bool favorite = false;
    std::uint64_t favoriteCount = 0;

    friend bool operator==(FavoriteResult const&, FavoriteResult const&) = default;
};

// An (operation, file name) pair whose earlier problem a success has cleared.
struct ClearedError {
    FontOperation operation = FontOperation::Upload;
    std::string fileName;
};

// Entries older than 7 days, and those replaced by a new entry or cleared by a success of the
// same operation and file name, go; new entries are added; newest first; at most 25.
void merge_recent_errors(std::vector<FontError>& list, std::vector<ClearedError> const& cleared,
                         std::vector<FontError> const& added, UtcTime now);

// Selects or unselects a local font for upload within the plan's limit. The refusal at the limit
// is an error text too, and the font's removal from the exclusions is saved all the same.
[[nodiscard]] std::expected<FontSelectionResult, std::string> save_font_selection(std::string const& sha256,
                                                                                  bool selected);

struct PrunedConfig {
    AppConfig config;           // as saved
    bool pairingExpired = false;  // an expired pending pairing was cleared: its secret can go
};

// Clears an expired pending pairing, and keeps in the three local font sets only fonts found
// here. `local_hashes` is the outcome of a scan that read the user font folder; pass none when
// the folder was missing or unreadable or the scan failed, and the user's selections, exclusions
// and favourites stay as they are instead of being wiped for want of a folder.
[[nodiscard]] std::expected<PrunedConfig, std::string> prune_font_hash_sets(
    UtcTime now, std::optional<std::set<std::string>> const& local_hashes);

[[nodiscard]] std::expected<FavoriteResult, std::string> toggle_font_favorite(std::string const& sha256,
                                                                              bool favorite);
// Empties skippedGraphicIds; the result is how many ids it held.
[[nodiscard]] std::expected<std::uint64_t, std::string> clear_skipped_graphics();
// Takes one id out of skippedGraphicIds; the result is 1, or 0 when it was not there (nothing is
// written then).
[[nodiscard]] std::expected<std::uint64_t, std::string> release_skipped_graphic(Uuid const& id);

[[nodiscard]] std::expected<void, std::string> save_graphics_sync(bool value);
[[nodiscard]] std::expected<void, std::string> save_projects_sync(bool value);
[[nodiscard]] std::expected<void, std::string> save_sync_all_fonts(bool value);
[[nodiscard]] std::expected<void, std::string> save_auto_sync(bool value);
[[nodiscard]] std::expected<void, std::string> save_launch_at_login(bool value);

// The four changes below act only while config.json still names `device_id`: a computer
// disconnected or paired anew meanwhile is left alone, and they still succeed.

// After a rename or resume answered by the service.
[[nodiscard]] std::expected<void, std::string> apply_device_patch(Uuid const& device_id, std::string const& name,
                                                                  std::optional<bool> sync_enabled);
// After the service removed a font from the online catalog (or did not know it): the font leaves
// the catalog state and the selection, and is excluded so that sync-all does not upload it again.
[[nodiscard]] std::expected<void, std::string> forget_catalog_font(Uuid const& device_id,
                                                                   std::string const& sha256);

// Graphics whose files were deleted on this computer join skippedGraphicIds, so that no later run
// brings them back. Called before the graphics state forgets them, so that the two stay in step
// whatever ends the sync run afterwards.
[[nodiscard]] std::expected<void, std::string> skip_deleted_graphics(Uuid const& device_id,
                                                                     std::vector<Uuid> const& ids);

// The lists of recent problems that config.json keeps, one per synced kind.
enum class ProblemList { Fonts, Graphics, Projects };

// Adds `notices` to one list of recent problems at once (merge_recent_errors), for a step whose
// saved state made them true (a folder taken as another, a second copy beside an edited file):
// told only at the end of a successful run, they would be lost to a run that fails afterwards
// (a refused check-in, the user quitting) while what they describe stays.
[[nodiscard]] std::expected<void, std::string> record_recent_problems(Uuid const& device_id, ProblemList list,
                                                                      std::vector<FontError> const& notices,
                                                                      UtcTime now);

// After a pairing was approved.
[[nodiscard]] std::expected<void, std::string> store_pairing_result(Uuid const& device_id,
                                                                    std::optional<FontEntitlements> const& entitlements);

}  // namespace zvn
