#include "sync/sync_run.h"

#include <nlohmann/json.hpp>

#include "client/api_client.h"
#include "config/sync_success.h"

namespace zvn {
namespace {

// Until the font pass reads the catalog pages in the run, the run records the catalog as this
// computer last knew it, so that recording a run leaves the font state as it was.
std::vector<RemoteFont> known_catalog(AppConfig const& config) {
    std::vector<RemoteFont> catalog;
    for (auto const& [sha256, id] : config.remoteFontIds) catalog.push_back(RemoteFont{id, sha256, {}, 0});
    return catalog;
}

}  // namespace

SyncOutcome run_sync(SyncServices const& services, AppConfig const& config, std::string const& credential,
                     SyncEventCallback const& on_event) {
    auto const device_id = *config.deviceId;
    auto const& engines = services.engines;
    ProgressReporter const progress = [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        on_event(SyncProgress{std::string(phase), done, total});
    };
    auto client = api_client_new(config.serverUrl, credential, SyncRunTimeouts);
    if (!client) return std::unexpected(std::move(client.error()));

    SyncReport report;
    std::optional<std::string> summary;
    std::optional<GraphicsOutcome> graphics;
    std::optional<ProjectsOutcome> projects;

    if (config.syncGraphics) {
        auto step = sync_graphics_step(engines.graphics, *client, config, device_id, progress);
        if (!step) return std::unexpected(std::move(step.error()));
        report.graphics = step->report;
        if (!summary) summary = step->summary;
        graphics = std::move(*step);
    }
    if (config.syncProjects) {
        auto step = sync_projects_step(engines.projects, *client, config.serverUrl, device_id, progress);
        if (!step) return std::unexpected(std::move(step.error()));
        report.projectsDownloaded = step->downloaded;
        if (!summary) summary = step->summary;
        projects = std::move(*step);
    }

    progress("finishing", 0, 0);
    auto const installed = engines.installed_fonts();
    if (!installed) return std::unexpected(local_error(installed.error()));
    if (auto sent = send_check_in(*client, check_in_body(*installed, {})); !sent)
        return std::unexpected(std::move(sent.error()));

    auto recorded = record_sync_success(
        SyncSuccess{
            .entitlements = config.entitlements,
            .summary = summary,
            .deviceId = device_id,
            .catalog = known_catalog(config),
            .graphics = graphics,
            .projects = projects,
            .startCursor = config.pendingChangeCursor,
        },
        services.clock.now_utc());
    if (!recorded) return std::unexpected(local_error(recorded.error()));
    return report;
}

}  // namespace zvn
