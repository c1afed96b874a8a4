// The install and removal phase of the font pass: the catalog fonts missing here are downloaded
// and installed, the managed fonts that left the catalog are removed, and writes that found
// their file held open wait in pending-writes.json.

#include <fmt/format.h>

#include <optional>
#include <set>
#include <utility>
#include <variant>

#include "base/path_compare.h"
#include "client/api_client.h"
#include "client/transfer.h"
#include "config/config_store.h"
#include "deferred/replace.h"
#include "deferred/staged_download.h"
#include "fonts/font_pass.h"
#include "fonts/font_scan.h"
#include "fonts/fonts_adapter.h"
#include "logging/logging.h"
#include "platform/open_folder.h"

namespace zvn {
namespace {

constexpr std::string_view InstallsTarget = "zvn_desktop_lib::fonts";

// A third transient download failure in a row (successes in between do not count) means the
// service or the network is down: the run stops instead of failing every remaining font.
constexpr std::uint32_t MostTransientDownloadFailures = 2;

// Downloaded fonts are staged, and their records saved once for a batch of them before the batch
// is moved into place (at the limits of deferred/staged_download.h): a font of the program's is
// never in the folder without its record, and each font costs one flush of its own instead of three.

struct StagedCatalogFont {
    RemoteFont font;
    StagedFont staged;
};

struct Phase {
    FontRun& run;
    FontInstallContext const& context;
    std::vector<ManagedFont> managed;
    std::vector<PendingWrite> waiting;
    ManifestText manifest_text;  // saved once per batch: only new entries are written out anew
    std::vector<StagedCatalogFont> batch;
    std::uint64_t batch_bytes = 0;
    MonoTime batch_started{};
};

PendingWrite pending_font_write(FontWaitingWrite const& write, UtcTime now) {
    PendingOperation operation = RemoveOperation{write.destination};
    if (write.kind == FontWaitingWrite::Kind::Replace) operation = ReplaceOperation{write.staged, write.destination};
    return new_pending_write("fonts", std::move(operation), write.itemId, write.sha256, write.fileName,
                             write.sizeBytes, write.message, now);
}

std::expected<void, ServiceError> save_managed(Phase& phase) {
    if (auto saved = save_managed_fonts(phase.managed, phase.manifest_text); !saved)
        return std::unexpected(local_error(std::move(saved.error())));
    return {};
}

// A run that ends before its waiting writes are queued drops them; their staged copies would
// otherwise stay behind as hidden files in the user font folder, with nothing left to finish them.
void drop_waiting(Phase& phase) {
    for (auto const& write : phase.waiting)
        if (auto const* replace = std::get_if<ReplaceOperation>(&write.operation))
            (void)phase.context.files.remove(replace->staged);
    phase.waiting.clear();
}

std::expected<void, ServiceError> save_or_drop_waiting(Phase& phase) {
    auto saved = save_managed(phase);
    if (!saved) drop_waiting(phase);
    return saved;
}

void install_failed(FontRun& run, RemoteFont const& font, std::string const& message) {
    run.summary = font.fileName + ": " + message;
    record_install_failure(run.outcomes, font, message, run.clock.now_utc());
    ++run.counts.skipped;
    ++run.counts.failed;
}

// The record of a font placed at `path`, in place of any earlier one of its bytes.
void record_installed(Phase& phase, RemoteFont const& font, std::filesystem::path const& path, UtcTime now) {
    std::erase_if(phase.managed, [&](ManagedFont const& entry) { return entry.sha256 == font.sha256; });
    phase.managed.push_back(ManagedFont{font.id, font.sha256, font.fileName, path.string(), font.sizeBytes, now});
}

// Saves the records of the staged batch, then moves its fonts into place. A kill before the save
// leaves staged files without records, which the next run deletes before it installs the fonts
// again; a kill after it leaves records whose files are missing, which the next run installs
// again (they are not here) or lets go (they left the catalog). A font that could not be placed
// loses its record, and the list is saved again.
std::expected<void, ServiceError> place_batch(Phase& phase) {
    auto& run = phase.run;
    if (phase.batch.empty()) return {};
    auto batch = std::move(phase.batch);
    phase.batch.clear();
    phase.batch_bytes = 0;

    auto const now = run.clock.now_utc();
    auto const before = phase.managed;
    for (auto const& [font, staged] : batch) record_installed(phase, font, staged.target, now);
    if (auto saved = save_or_drop_waiting(phase); !saved) {
        for (auto const& entry : batch) discard_staged_font(entry.staged, phase.context);
        phase.managed = before;
        return saved;
    }
    auto const saved_list = phase.managed;

    phase.managed = before;
    bool wrote = false;
    for (auto const& [font, staged] : batch) {
        auto outcome = install_outcome(font, place_staged_font(staged, phase.context));
        if (auto* failed = std::get_if<AppliedFailure>(&outcome)) {
            install_failed(run, font, failed->message);
        } else if (auto* installed = std::get_if<AppliedInstall>(&outcome)) {
            wrote = wrote || installed->written;
            record_font_success(run.outcomes, FontOperation::Install, font.fileName);
            record_installed(phase, font, installed->path, now);
            ++run.counts.installed;
        } else if (auto* waiting = std::get_if<AppliedWaiting>(&outcome)) {
            // The record follows when the write finishes (the adapter's complete_deferred).
            phase.waiting.push_back(pending_font_write(waiting->write, now));
        }
    }
    // Once for the batch, so that a crash does not take back the moves the records speak of. A
    // move it loses all the same leaves a record without its file, which the next run mends.
    if (wrote)
        if (auto flushed = phase.context.files.fsync_dir(phase.context.user_dir); !flushed)
            log_warn(InstallsTarget, "Could not flush {}: {}", phase.context.user_dir.string(), flushed.error().text());
    if (phase.managed != saved_list) return save_or_drop_waiting(phase);
    return {};
}

bool batch_is_full(Phase const& phase) {
    return staged_batch_is_due(phase.batch.size(), phase.batch_bytes, phase.batch_started,
                               phase.run.clock.now_monotonic());
}

std::expected<void, ServiceError> install_font(Phase& phase, RemoteFont const& font, std::string bytes) {
    auto& run = phase.run;
    run.folder.changed = true;
    auto staged = stage_managed_font(font, bytes, phase.context);
    if (auto* failed = std::get_if<FailedFont>(&staged)) {
        install_failed(run, font, failed->message);
        return {};
    }
    if (phase.batch.empty()) phase.batch_started = run.clock.now_monotonic();
    phase.batch_bytes += font.sizeBytes;
    phase.batch.push_back({font, std::move(std::get<StagedFont>(staged))});
    if (batch_is_full(phase)) return place_batch(phase);
    return {};
}

std::expected<void, ServiceError> download_and_stage(Phase& phase, std::vector<RemoteFont> const& fonts,
                                                     std::uint64_t limit);

// Downloads and installs the plan's fonts in order; a fatal download failure ends the loop in
// `run.fatal`, after the fonts staged before it are placed.
std::expected<void, ServiceError> install_fonts(Phase& phase, std::vector<RemoteFont> const& fonts,
                                                std::uint64_t limit) {
    auto staged = download_and_stage(phase, fonts, limit);
    if (!staged) {
        for (auto const& entry : phase.batch) discard_staged_font(entry.staged, phase.context);
        phase.batch.clear();
        return staged;
    }
    return place_batch(phase);
}

std::expected<void, ServiceError> download_and_stage(Phase& phase, std::vector<RemoteFont> const& fonts,
                                                     std::uint64_t limit) {
    auto& run = phase.run;
    std::uint32_t transient_failures = 0;
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        auto const& font = fonts[i];
        run.progress("downloading", i, fonts.size());
        auto bytes = download_font(run.client, font, limit);
        if (bytes) {
            if (auto installed = install_font(phase, font, std::move(*bytes)); !installed) return installed;
            continue;
        }
        auto const& error = bytes.error();
        if (is_rejected_credential(error) || is_sync_paused(error) || is_rate_limited(error)) {
            run.fatal = error;
            return {};
        }
        install_failed(run, font, error.message);
        transient_failures = error.origin == ErrorOrigin::transient ? transient_failures + 1 : 0;
        if (transient_failures > MostTransientDownloadFailures) {
            run.fatal = error;
            return {};
        }
    }
    return {};
}

// The files of the entries that stay: the kept ones and those this run installed.
std::set<std::string> staying_paths(std::vector<ManagedFont> const& managed, std::vector<ManagedFont> const& leaving) {
    std::set<std::string> leaving_hashes;
    for (auto const& font : leaving) leaving_hashes.insert(font.sha256);
    std::set<std::string> paths;
    for (auto const& font : managed)
        if (!leaving_hashes.contains(font.sha256)) paths.insert(comparable_path(font.path));
    return paths;
}

// Whether an entry left the managed list.
bool remove_fonts(Phase& phase, std::vector<ManagedFont> const& fonts) {
    auto& run = phase.run;
    bool erased = false;
    auto const staying = staying_paths(phase.managed, fonts);
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        auto const& font = fonts[i];
        run.progress("removing", i, fonts.size());
        // A file another entry names (a font installed by this run under a name that came free)
        // is that entry's: only the leaving entry goes.
        bool const held = staying.contains(comparable_path(font.path));
        run.folder.changed = run.folder.changed || !held;
        auto outcome = held ? ApplyOutcome{AppliedRemoval{false}} : fonts_apply(RemoveChange{font}, phase.context);
        if (auto* failed = std::get_if<AppliedFailure>(&outcome)) {
            run.summary = failed->message;
            record_font_error(run.outcomes, FontOperation::Remove, font.fileName, failed->message,
                              run.clock.now_utc());
            ++run.counts.failed;
        } else if (auto* waiting = std::get_if<AppliedWaiting>(&outcome)) {
            // The entry stays until the deletion finishes (the adapter's complete_deferred).
            phase.waiting.push_back(pending_font_write(waiting->write, run.clock.now_utc()));
        } else if (auto* removed = std::get_if<AppliedRemoval>(&outcome)) {
            record_font_success(run.outcomes, FontOperation::Remove, font.fileName);
            if (removed->existed) ++run.counts.removed;
            erased = std::erase(phase.managed, font) > 0 || erased;
        }
    }
    return erased;
}

// Deletes the staged fonts a killed run left in the font folder; the staged files of waiting
// writes stay for their retry. When the waiting writes cannot be read, nothing goes.
void remove_fonts_left_staged(FontInstallContext const& context) {
    auto folder = open_folder(context.user_dir);
    if (!folder) return;
    auto writes = load_pending_writes();
    if (!writes) return;
    std::set<std::string> waiting;
    for (auto const& write : *writes)
        if (auto const* replace = std::get_if<ReplaceOperation>(&write.operation))
            waiting.insert(comparable_path(replace->staged));
    remove_staged_leftovers(*folder, 0, context.files, waiting);
}

std::expected<void, ServiceError> queue_waiting(Phase& phase) {
    auto const count = phase.waiting.size();
    if (auto added = add_pending_writes(std::move(phase.waiting), phase.context.files); !added)
        return std::unexpected(local_error(std::move(added.error())));
    phase.waiting.clear();
    phase.run.counts.waiting = count;
    return {};
}

std::expected<void, ServiceError> install_and_remove(Phase& phase, AdapterPlan const& plan, std::uint64_t limit) {
    auto& run = phase.run;
    if (auto installed = install_fonts(phase, plan.install, limit); !installed) return installed;
    if (run.fatal) {
        if (auto queued = queue_waiting(phase); !queued) return queued;
        if (auto flushed = flush_font_outcomes(run.outcomes, run.deviceId, run.clock.now_utc(), run.knownFontErrors);
            !flushed)
            return std::unexpected(local_error(std::move(flushed.error())));
        return std::unexpected(*run.fatal);
    }
    // Each batch of installs saved the list already; only a removal leaves something to save.
    if (remove_fonts(phase, plan.remove))
        if (auto saved = save_or_drop_waiting(phase); !saved) return saved;
    return queue_waiting(phase);
}

}  // namespace

std::expected<std::string, ServiceError> download_font(ApiClient& client, RemoteFont const& font,
                                                       std::uint64_t limit) {
    if (font.sizeBytes == 0 || font.sizeBytes > limit)
        return std::unexpected(local_error(
            fmt::format("Remote font exceeds the supported size limit of {} MB.", limit_in_megabytes(limit))));
    auto address = api_get_download(client, "/api/sync/v1/fonts/" + to_string(font.id) + "/download");
    if (!address) return std::unexpected(std::move(address.error()));
    auto reply = transfer_get(client, address->downloadUrl, font.sizeBytes);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->body_error)
        return std::unexpected(transient_error("The font download was interrupted: " + *reply->body_error));
    return std::move(reply->body);
}

std::expected<void, ServiceError> install_and_remove_fonts(FontRun& run, FontCatalog const& catalog,
                                                           FontContextSource const& context_source) {
    // The plan asks only whether a catalog font is here: of a large folder, only those are kept.
    std::set<std::string_view> catalog_hashes;
    for (auto const& font : catalog.fonts) catalog_hashes.insert(font.sha256);
    std::set<std::string> local_hashes;
    for (auto const& scanned : run.folder.walk)
        if (catalog_hashes.contains(scanned.described->font.sha256)) local_hashes.insert(scanned.described->font.sha256);
    auto manifest = run_managed_fonts(run);
    if (!manifest) return std::unexpected(local_error(std::move(manifest.error())));

    // The system's font names matter only for fonts to install, and the install context (the
    // system's font configuration) only when something is installed or removed.
    auto plan = plan_font_changes(local_hashes, catalog.fonts, manifest->installed, {});
    if (plan.install.empty() && plan.remove.empty()) {
        for (auto const& font : plan.present) record_font_success(run.outcomes, FontOperation::Install, font.fileName);
        return {};
    }
    auto source = context_source();
    if (!source) return std::unexpected(local_error(std::move(source.error())));
    FontInstallContext context = **source;
    remove_fonts_left_staged(context);
    std::optional<SystemFonts> system;
    if (!plan.install.empty()) {
        system.emplace(context.system_dirs);
        context.system_fonts = &*system;
        plan = plan_font_changes(local_hashes, catalog.fonts, manifest->installed, system->lowered_names());
    }
    for (auto const& font : plan.present) record_font_success(run.outcomes, FontOperation::Install, font.fileName);

    Phase phase{run, context, std::move(manifest->installed), {}, {}, {}, 0, {}};
    auto result = install_and_remove(phase, plan, font_file_limit(catalog.entitlements.maxFontFileBytes));
    // Once for the whole phase, whatever ended it: the desktop rescans the folder for every
    // announcement, so one per font would make a first sync quadratic.
    announce_font_changes(context);
    if (result) run.folder.manifest = ManagedManifest{std::move(phase.managed)};
    return result;
}

}  // namespace zvn
