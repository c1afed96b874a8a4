#include "graphics/graphics_library.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "client/api_client.h"
#include "config/folders.h"
#include "graphics/graphic_lookups.h"
#include "graphics/graphics_archive.h"
#include "graphics/graphics_layout.h"
#include "graphics/graphics_listing.h"
#include "graphics/graphics_reconcile.h"
#include "graphics/quiet_reconcile.h"
#include "logging/logging.h"
#include "platform/walked_files.h"
#include "platform/os_error.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LogTarget = "zvn_desktop_lib::graphics";
std::expected<void, ServiceError> create_folder(fs::path const& folder, FileOps& files) {
    if (auto made = files.create_directories(folder, 0777); !made)
        return std::unexpected(local_error(fmt::format("Could not create {}: {}", folder.string(), made.error().text())));
    return {};
}

void prune_archive(UtcTime now) {
    if (auto archive = removed_graphics_dir()) prune_graphics_archive(*archive, now);
}

// How the run found the graphics folder against the state's memory of it.
enum class FolderFound { AsBefore, Missing, Replaced };

FolderFound compare_folder(GraphicsState const& state, bool existed, std::optional<FolderIdentity> const& now) {
    if (!existed) return FolderFound::Missing;
    if (state.folderIdentity && (!now || !same_folder(*state.folderIdentity, *now))) return FolderFound::Replaced;
    return FolderFound::AsBefore;
}

struct PreparedState {
    std::shared_ptr<GraphicsState const> state;
    bool restored = false;  // tracked graphics were forgotten: the folder is not the one they were in
};

// The loaded state itself, unless lists made under another pairing (they never steer this one)
// or a folder that is not the one they were made in make the run start from another. A folder
// that went missing, or another folder at its path, is one seen for the first time: nothing in it
// is taken as deleted here, files that match are adopted and the rest comes down again.
PreparedState prepare_state(std::shared_ptr<GraphicsState const> loaded, Uuid const& device_id, bool folder_existed,
                            std::optional<FolderIdentity> const& identity) {
    bool const other_pairing = loaded->deviceId != device_id;
    auto const found = compare_folder(*loaded, folder_existed, identity);
    bool const restore = found != FolderFound::AsBefore && !loaded->items.empty();
    bool const note_identity = identity && loaded->folderIdentity != identity;
    if (!other_pairing && !restore && !note_identity) return {loaded, false};
    auto state = *loaded;
    if (note_identity) state.folderIdentity = identity;
    if (other_pairing) {
        state.items.clear();
        state.held.clear();
        state.skipped.clear();
        state.deviceId = device_id;
    }
    bool const restored = restore && !state.items.empty();
    if (restored) {
        if (found == FolderFound::Missing) {
            log_warn(LogTarget, "The graphics folder was missing; restoring it from the library.");
        } else {
            log_warn(LogTarget, "The graphics folder is not the one synced before; restoring it from the library.");
        }
        // With nothing tracked, the library comes back whole and nothing counts as deleted here.
        state.items.clear();
        state.held.clear();
    }
    return {std::make_shared<GraphicsState const>(std::move(state)), restored};
}

// Told once, in the recent problems: the next run knows this folder.
FontError restored_folder_notice(fs::path const& folder, UtcTime now) {
    return FontError{
        .operation = FontOperation::Install,
        .fileName = folder.filename().string(),
        .message = "This folder is not the one synced before (a drive removed, or the folder replaced or "
                   "deleted). Nothing in it was taken as deleted; matching graphics were kept and the others are "
                   "downloaded again.",
        .occurredAt = now,
    };
}

GraphicsOutcome fresh_outcome(ListedGraphics const& library) {
    GraphicsOutcome outcome;
    outcome.remoteGraphicCount = library.ids.size();
    outcome.libraryIds = library.ids;
    outcome.complete = true;
    return outcome;
}

}  // namespace

std::expected<GraphicsOutcome, ServiceError> sync_graphics_library(ApiClient& client, Uuid const& device_id,
                                                                  std::set<Uuid> const& skipped,
                                                                  ProgressReporter const& progress,
                                                                  GraphicsSyncDeps const& deps) {
    auto const folder = graphics_dir();
    if (!folder) return std::unexpected(local_error(folder.error()));
    std::error_code ec;
    bool const folder_existed = fs::is_directory(*folder, ec);
    progress("graphics", 0, 0);

    auto library = read_graphics_listing(client, deps.sleep);
    if (!library) return std::unexpected(std::move(library.error()));
    if (!*library) {
        log_info(LogTarget, "Graphics library is still changing; catching up shortly.");
        return GraphicsOutcome{};  // no count, no library ids, not complete
    }
    if (auto made = create_folder(*folder, deps.files); !made) return std::unexpected(std::move(made.error()));
    auto root = open_folder(*folder);
    if (!root)
        return std::unexpected(local_error(fmt::format("Could not open {}: {}", folder->string(), root.error().text())));
    prune_archive(deps.clock.now_utc());
    auto const loaded = load_shared_graphics_state();
    if (!loaded) return std::unexpected(local_error(loaded.error()));
    auto const [prepared, restored] = prepare_state(*loaded, device_id, folder_existed, root->identity());

    auto const scan = scan_graphics_folder_while_unchanged(*folder);
    auto const& listing = **library;
    auto outcome = fresh_outcome(*listing);
    if (restored) outcome.errors.push_back(restored_folder_notice(*folder, deps.clock.now_utc()));
    GraphicsRun run(*root, client, deps.clock, deps.files, outcome);
    for (auto const& path : scan->tooLarge)
        record_graphic_error(run, FontOperation::Upload, path,
                             fmt::format("is larger than the {} MB graphic limit.", MostGraphicBytes / 1'000'000));
    for (auto const& path : scan->tooDeep)
        record_graphic_error(run, FontOperation::Upload, path,
                             fmt::format("is more than {} folders deep; the graphics in it are not synced.",
                                         MostFolderDepth));
    // What lies in a folder that could not be listed is unknown: none of it is taken for deleted
    // (the reconciliation keeps tracked files it cannot look at), and the run is not whole.
    for (auto const& unlisted : scan->unlisted) {
        auto const shown = unlisted.relativePath.empty() ? folder->filename().string() : unlisted.relativePath;
        record_graphic_error(run, FontOperation::Upload, shown, "Could not list the folder: " + unlisted.message);
        outcome.complete = false;
    }

    ReconcileInputs inputs{*folder, prepared, scan, listing, skipped};
    if (replay_quiet_reconcile(inputs, progress)) {
        // Quiet runs leave the state as they found it.
        if (prepared != *loaded && *prepared != **loaded) {
            if (auto saved = save_graphics_state(*prepared); !saved)
                return std::unexpected(local_error(std::move(saved.error())));
        }
        return outcome;
    }
    auto state = *prepared;
    for (auto const& item : state.items) run.claimed.add(item.path);
    ProgressSteps steps;
    bool other_phase = false;
    ProgressReporter const recorded = [&](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        if (phase == "graphics") {
            steps.emplace_back(done, total);
        } else {
            other_phase = true;
        }
        progress(phase, done, total);
    };
    auto const reconciled = reconcile_graphics_folder(run, state, {*scan, listing->graphics, skipped, recorded});
    state.skipped = skipped_graphics(listing->graphics, skipped, outcome.deletedHere);
    bool const unchanged = state == *prepared;
    bool const quiet = reconciled && run.quiet && unchanged && !other_phase;
    remember_reconcile(std::move(inputs), quiet, quiet ? std::move(steps) : ProgressSteps{});
    // A run that changed nothing leaves the file as it is: thousands of graphics make it large.
    if (run.checkpointed || ((!unchanged || prepared != *loaded) && state != **loaded)) {
        if (auto saved = save_graphics_state(state); !saved)
            return std::unexpected(local_error(std::move(saved.error())));
    }
    if (reconciled) return outcome;
    if (auto* stopped = std::get_if<RunStopped>(&reconciled.error())) {
        outcome.summary = std::move(stopped->notice);
        outcome.complete = false;
        return outcome;
    }
    return std::unexpected(std::get<ServiceError>(reconciled.error()));
}

GraphicsEngine graphics_library_engine(GraphicsSyncDeps deps) {
    return [deps](ApiClient& client, Uuid const& device_id, std::set<Uuid> const& skipped,
                  ProgressReporter const& progress) {
        return sync_graphics_library(client, device_id, skipped, progress, deps);
    };
}

}  // namespace zvn
