/*
 * Runs one sync as a fixed chain of steps that share a single FontRun, where counts, the summary,
 * font outcomes and a fatal upload error gather. An error returned by a step ends the run, while a
 * failure kept inside a graphics or projects outcome lets the later steps go on and only sets a
 * back-off at the end. Font outcomes are flushed to the config along the way, so they can outlast
 * a run that fails later. Success is recorded last, after the check-in.
 */
#include "sync/sync_run.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "client/api_client.h"
#include "config/unsaved_error.h"
#include "fonts/font_pass.h"
#include "sync/sync_backoff.h"
#include "sync/sync_success.h"

namespace zvn {
namespace {

// Flushes the run's font outcomes; a failure becomes the run's error.
std::expected<void, ServiceError> flush(FontRun& run) {
    if (auto flushed = flush_font_outcomes(run.outcomes, run.deviceId, run.clock.now_utc(), run.knownFontErrors);
        !flushed)
        return std::unexpected(local_error(std::move(flushed.error())));
    return {};
}

// The report of a run that stopped after its uploads because the catalog kept changing.
SyncReport early_report(SyncReport const& counts) {
    // Fields not copied here, such as the graphics counts, keep their defaults, since those steps
    // did not run.
    SyncReport report;
    report.scanned = counts.scanned;
    report.uploaded = counts.uploaded;
    report.skipped = counts.skipped;
    report.failed = counts.failed;
    return report;
}

// Scan and uploads; the outcomes are flushed, and a fatal error of the uploads ends the run.
std::expected<void, ServiceError> local_fonts_and_uploads(FontRun& run) {
    run.progress("scanning", 0, 0);
    auto fonts = scan_run_fonts(run);
    if (!fonts) return std::unexpected(std::move(fonts.error()));
    run.counts.scanned = fonts->size();
    if (auto uploaded = upload_fonts(run, *fonts); !uploaded) return uploaded;
    // Flushed before the fatal error is looked at, so uploads that succeeded before it stay
    // recorded.
    if (auto flushed = flush(run); !flushed) return flushed;
    if (run.fatal) return std::unexpected(*run.fatal);
    return {};
}

// An empty member means that the config has the step switched off.
struct Steps {
    std::optional<GraphicsOutcome> graphics;
    std::optional<ProjectsOutcome> projects;
};

// The graphics and saved-projects steps; their fatal errors end the run after a flush.
std::expected<Steps, ServiceError> other_steps(SyncServices const& services, FontRun& run) {
    Steps steps;
    auto const& config = run.config;
    // When the flush fails too, its error is returned in place of the step's.
    auto const fail = [&](ServiceError error) -> std::expected<Steps, ServiceError> {
        if (auto flushed = flush(run); !flushed) return std::unexpected(flushed.error());
        return std::unexpected(std::move(error));
    };
    auto const origin = run.userRequested ? RunOrigin::UserAsked : RunOrigin::Automatic;
    if (config.syncGraphics) {
        auto step =
            sync_graphics_step(services.engines.graphics, run.client, config, run.deviceId, origin, run.progress);
        if (!step) return fail(std::move(step.error()));
        run.counts.graphics = step->report;
        // The first summary obtained is kept: one already set by the font steps wins over
        // graphics, and graphics over projects.
        if (!run.summary) run.summary = step->summary;
        steps.graphics = std::move(*step);
    }
    if (config.syncProjects) {
        auto step = sync_projects_step(services.engines.projects, run.client, config.serverUrl, run.deviceId, origin,
                                       run.progress);
        if (!step) return fail(std::move(step.error()));
        run.counts.projectsDownloaded = step->downloaded;
        if (!run.summary) run.summary = step->summary;
        steps.projects = std::move(*step);
    }
    return steps;
}

// A step that failed counts as one more failure in a row; the first one's error sets the wait.
std::optional<SyncSuccess::Backoff> step_backoff(Steps const& steps, AppConfig const& config, Random& random) {
    // Points into steps, so nothing is copied. Graphics are looked at first, and a projects
    // failure counts only when graphics had none.
    ServiceError const* failure = nullptr;
    if (steps.graphics && steps.graphics->failure) {
        failure = &*steps.graphics->failure;
    } else if (steps.projects && steps.projects->failure) {
        failure = &*steps.projects->failure;
    }
    if (!failure) return std::nullopt;
    // Stays at the maximum instead of wrapping to 0, which backoff_delay cannot take. With 2
    // earlier failures this gives 3, a base wait of 4 minutes.
    auto const failures = config.syncFailures == std::numeric_limits<std::uint32_t>::max() ? config.syncFailures
                                                                                           : config.syncFailures + 1;
    return SyncSuccess::Backoff{failures, backoff_delay(failures, *failure, random)};
}

SyncOutcome run_with_client(SyncServices const& services, FontRun& run) {
    if (auto uploads = local_fonts_and_uploads(run); !uploads) return std::unexpected(std::move(uploads.error()));
    auto catalog = read_font_catalog(run);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    // An empty catalog result is no error. The uploads were flushed above, so the run can stop
    // here without a check-in or a recorded success.
    if (!*catalog) return early_report(run.counts);

    if (auto synced = install_and_remove_fonts(run, **catalog, services.engines.font_context); !synced)
        return std::unexpected(std::move(synced.error()));

    auto steps = other_steps(services, run);
    if (!steps) return std::unexpected(std::move(steps.error()));

    run.progress("finishing", 0, 0);
    // Read after the installs and removals, so that the check-in reports the fonts as this run
    // left them.
    auto const installed = installed_font_hashes(run);
    if (!installed) return std::unexpected(installed.error());
    // Must come before the flush below, which empties the outcomes and with them the install
    // failures sent here.
    if (auto sent = send_check_in(run.client, check_in_text(*installed, run.outcomes.installFailures)); !sent)
        return std::unexpected(std::move(sent.error()));
    if (auto flushed = flush(run); !flushed) return std::unexpected(std::move(flushed.error()));

    // The cursor is the one from the config the run was given, not one read again now.
    auto recorded = record_sync_success(
        SyncSuccess{
            .entitlements = (*catalog)->entitlements,
            .summary = run.summary,
            .deviceId = run.deviceId,
            .catalog = std::move((*catalog)->fonts),
            .graphics = std::move(steps->graphics),
            .projects = std::move(steps->projects),
            .startCursor = run.config.pendingChangeCursor,
            .backoff = step_backoff(*steps, run.config, services.random),
        },
        services.clock.now_utc());
    if (!recorded) return std::unexpected(local_error(recorded.error()));
    // The config has just taken a write, so an error kept while it could not be saved is out of
    // date.
    forget_unsaved_error();
    run.counts.alreadyRunning = false;
    return run.counts;
}

}  // namespace

// The config must hold a device id, which is dereferenced below unchecked; run_connected makes
// sure of it before calling.
SyncOutcome run_sync(SyncServices const& services, AppConfig const& config, std::string const& credential,
                     SyncTrigger trigger, SyncEventCallback const& on_event) {
    // Both reporters hold on_event by reference and live in this frame, so the run must not use
    // them after this function returns.
    ProgressReporter const progress = [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        on_event(SyncProgress{std::string(phase), done, total});
    };
    FontReporter const report_font = [&](SyncFontPayload const& payload) { on_event(SyncFont{payload}); };
    auto client = api_client_new(config.serverUrl, credential, SyncRunTimeouts);
    if (!client) return std::unexpected(std::move(client.error()));
    FontRun run{
        .client = *client,
        .config = config,
        .deviceId = *config.deviceId,
        .clock = services.clock,
        .sleep = services.engines.sleep,
        .progress = progress,
        .report_font = report_font,
        .userRequested = !is_automatic_trigger(trigger),
        .counts = {},
        .rateLimitWaits = 0,
        .summary = {},
        .fatal = {},
        .outcomes = {},
        .folder = {},
        .knownFontErrors = config.recentFontErrors,
    };
    return run_with_client(services, run);
}

}  // namespace zvn
