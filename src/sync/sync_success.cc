#include "sync/sync_success.h"

#include <algorithm>
#include <set>

#include "config/config_changes.h"
#include "config/config_store.h"

namespace zvn {
namespace {

void record_catalog(AppConfig& config, SyncSuccess const& run) {
    std::set<std::string> catalog_hashes;
    std::map<std::string, Uuid> catalog_ids;
    for (auto const& font : run.catalog) {
        catalog_hashes.insert(font.sha256);
        catalog_ids.insert_or_assign(font.sha256, font.id);  // a repeated hash: the later id wins
    }
    // A font removed from the catalog on another computer must not come back through sync-all.
    if (config.syncAllFonts) {
        for (auto const& hash : config.remoteFontHashes) {
            if (!catalog_hashes.contains(hash)) {
                config.excludedLocalFontHashes.insert(hash);
            }
        }
    }
    config.remoteFontCount = run.catalog.size();
    config.remoteFontIds = std::move(catalog_ids);
    config.remoteFontHashes = std::move(catalog_hashes);
    config.entitlements = run.entitlements;
}

// A step with a count and a whole view reports every current problem, so its list replaces the
// stored one; otherwise its problems only add to what is known.
void record_step_errors(std::vector<FontError>& stored, std::vector<FontError> const& found, bool authoritative,
                        UtcTime now) {
    if (authoritative) {
        stored = found;
    } else {
        merge_recent_errors(stored, {}, found, now);
    }
}

void record_graphics(AppConfig& config, GraphicsOutcome const& graphics, UtcTime now) {
    if (graphics.remoteGraphicCount) {
        config.remoteGraphicCount = *graphics.remoteGraphicCount;
    }
    config.skippedGraphicIds.insert(graphics.deletedHere.begin(), graphics.deletedHere.end());
    if (graphics.libraryIds) {
        std::erase_if(config.skippedGraphicIds, [&](Uuid const& id) { return !graphics.libraryIds->contains(id); });
    }
    record_step_errors(config.recentGraphicErrors, graphics.errors,
                       graphics.remoteGraphicCount.has_value() && graphics.complete, now);
}

void record_projects(AppConfig& config, ProjectsOutcome const& projects, UtcTime now) {
    if (projects.projectCount) {
        config.savedProjectCount = *projects.projectCount;
    }
    record_step_errors(config.recentProjectErrors, projects.errors,
                       projects.projectCount.has_value() && projects.complete, now);
}

// The cursor moves only when the run saw everything up to it: both steps whole (or not run), and
// no newer cursor stored by the change feed during the run.
void promote_cursor(AppConfig& config, SyncSuccess const& run) {
    bool const graphics_whole = !run.graphics || run.graphics->complete;
    bool const projects_whole = !run.projects || run.projects->complete;
    if (graphics_whole && projects_whole && run.startCursor && config.pendingChangeCursor == run.startCursor) {
        config.changeCursor = std::move(config.pendingChangeCursor);
        config.pendingChangeCursor.reset();
    }
}

void apply_sync_success(AppConfig& config, SyncSuccess const& run, UtcTime now) {
    if (config.deviceId != run.deviceId) {
        return;
    }
    record_catalog(config, run);
    if (run.graphics) {
        record_graphics(config, *run.graphics, now);
    }
    if (run.projects) {
        record_projects(config, *run.projects, now);
    }
    config.lastSyncAt = now;
    clone_optional_text(config.lastError, run.summary);
    config.syncFailures = run.backoff ? run.backoff->syncFailures : 0;
    config.nextRetryAt.reset();
    if (run.backoff) config.nextRetryAt = now + run.backoff->delay;
    config.syncPaused = false;
    config.connectionNotice.reset();
    promote_cursor(config, run);
}

}  // namespace

std::expected<void, std::string> record_sync_success(SyncSuccess const& run, UtcTime now) {
    return update_config([&](AppConfig& config) { apply_sync_success(config, run, now); });
}

}  // namespace zvn
