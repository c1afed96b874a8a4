#include "graphics/graphics_library.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "client/api_client.h"
#include "config/config_changes.h"
#include "config/folders.h"
#include "graphics/graphic_lookups.h"
#include "graphics/graphics_archive.h"
#include "graphics/graphics_layout.h"
#include "graphics/graphics_listing.h"
#include "graphics/graphics_reconcile.h"
#include "graphics/graphics_sent.h"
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

// The loaded state, unless lists made under another pairing (they never steer this one) make the
// run start from empty ones.
std::shared_ptr<GraphicsState const> state_for_pairing(std::shared_ptr<GraphicsState const> loaded,
                                                       Uuid const& device_id) {
    if (loaded->deviceId == device_id) return loaded;
    auto state = *loaded;
    state.items.clear();
    state.held.clear();
    state.skipped.clear();
    state.deviceId = device_id;
    return std::make_shared<GraphicsState const>(std::move(state));
}

// Whether the folder at hand is another than the one the tracked graphics were synced in: it was
// missing (and made again), or its identity is not the recorded one. A state that tracks nothing
// has nothing to lose; one that never recorded an identity takes the folder as it finds it.
bool other_folder(GraphicsState const& state, bool existed, std::optional<FolderIdentity> const& now) {
    if (state.items.empty()) return false;
    if (!existed) return true;
    return state.folderIdentity && (!now || !same_folder(*state.folderIdentity, *now));
}

// Whether any tracked graphic has a file at its place in the folder.
bool holds_tracked_files(GraphicsState const& state, GraphicsScan const& scan, OpenFolder const& root) {
    std::unordered_set<std::string_view> here;
    for (auto const& file : scan.files) here.insert(file.relativePath);
    for (auto const& path : scan.tooLarge) here.insert(path);
    return std::ranges::any_of(state.items, [&](TrackedGraphic const& item) {
        if (here.contains(item.path)) return true;
        struct stat info {};
        // Passed over by the scan (unreadable, being saved): still the user's file.
        return ::fstatat(root.fd(), item.path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    });
}

// The subject both folder notices share, so that the later replaces the earlier in the list.
FontError folder_notice(fs::path const& folder, std::string message, UtcTime now) {
    return FontError{
        .operation = FontOperation::Install,
        .fileName = folder.filename().string(),
        .message = std::move(message),
        .occurredAt = now,
    };
}

FontError holds_none_notice(fs::path const& folder, UtcTime now) {
    return folder_notice(folder,
                         "This folder holds none of the graphics synced before: its drive may be disconnected. "
                         "Nothing in it was changed. Sync now downloads the library into this folder.",
                         now);
}

FontError taken_folder_notice(fs::path const& folder, UtcTime now) {
    return folder_notice(folder,
                         "This folder is not the one synced before (a drive plugged in again, or the folder replaced "
                         "or put back from a copy). Nothing in it was taken as deleted; graphics missing from it were "
                         "downloaded again.",
                         now);
}

GraphicsOutcome fresh_outcome(ListedGraphics const& library) {
    GraphicsOutcome outcome;
    outcome.remoteGraphicCount = library.ids.size();
    outcome.libraryIds = library.ids;
    outcome.complete = true;
    return outcome;
}

// A folder that holds none of the tracked graphics, found by a run the user did not ask for: a
// pulled drive's mount point, or a folder gone. Nothing is made, downloaded or recorded in it; the
// user is told at once, and the next run looks again.
GraphicsOutcome leave_folder_alone(ListedGraphics const& library, fs::path const& folder, Uuid const& device_id,
                                   UtcTime now) {
    log_warn(LogTarget, "The graphics folder holds none of the graphics synced before; leaving it alone.");
    auto outcome = fresh_outcome(library);
    outcome.complete = false;
    outcome.errors.push_back(holds_none_notice(folder, now));
    if (auto recorded = record_recent_problems(device_id, ProblemList::Graphics, outcome.errors, now); !recorded)
        log_warn(LogTarget, "Could not record the graphics notice: {}", recorded.error());
    return outcome;
}

}  // namespace

std::expected<GraphicsOutcome, ServiceError> sync_graphics_library(ApiClient& client, Uuid const& device_id,
                                                                  std::set<Uuid> const& skipped, RunOrigin origin,
                                                                  ProgressReporter const& progress,
                                                                  GraphicsSyncDeps const& deps) {
    auto const folder = graphics_dir();
    if (!folder) return std::unexpected(local_error(folder.error()));
    // Opened first: the run works on this folder, whatever its path leads to later in the run.
    auto root = open_folder(*folder);
    if (!root && !is_not_found_error(root.error().code))
        return std::unexpected(local_error(fmt::format("Could not open {}: {}", folder->string(), root.error().text())));
    bool const folder_existed = root.has_value();
    progress("graphics", 0, 0);

    auto library = read_graphics_listing(client, deps.sleep);
    if (!library) return std::unexpected(std::move(library.error()));
    if (!*library) {
        log_info(LogTarget, "Graphics library is still changing; catching up shortly.");
        return GraphicsOutcome{};  // no count, no library ids, not complete
    }
    auto const& listing = **library;
    // Changes sent by a run that ended before its save come folded into the state: saved now,
    // they need not be recorded apart any longer.
    bool const sent_recorded = sent_graphics_recorded();
    auto const loaded = load_shared_graphics_state();
    if (!loaded) return std::unexpected(local_error(loaded.error()));
    auto const paired = state_for_pairing(*loaded, device_id);
    bool const asked = origin == RunOrigin::UserAsked;
    if (!folder_existed && !paired->items.empty() && !asked)
        return leave_folder_alone(*listing, *folder, device_id, deps.clock.now_utc());
    if (!root) {
        if (auto made = create_folder(*folder, deps.files); !made) return std::unexpected(std::move(made.error()));
        root = open_folder(*folder);
    }
    if (!root)
        return std::unexpected(local_error(fmt::format("Could not open {}: {}", folder->string(), root.error().text())));
    prune_archive(deps.clock.now_utc());
    auto const identity = root->identity();
    bool const other = other_folder(*paired, folder_existed, identity);

    auto const scan = scan_graphics_folder_while_unchanged(*root);
    if (other && !asked && !holds_tracked_files(*paired, *scan, *root))
        return leave_folder_alone(*listing, *folder, device_id, deps.clock.now_utc());
    auto prepared = paired;
    if (!other && identity && paired->folderIdentity != identity) {
        auto noted = *paired;
        noted.folderIdentity = identity;
        prepared = std::make_shared<GraphicsState const>(std::move(noted));
    }
    auto outcome = fresh_outcome(*listing);
    GraphicsRun run(*root, client, deps.clock, deps.files, outcome);
    // Taken as the synced folder: the reconciliation records its identity once every tracked file
    // missing from it is set to come down again.
    if (other) {
        log_warn(LogTarget, "The graphics folder is not the one synced before; taking it as the synced folder.");
        run.takenIdentity = identity ? identity : std::optional<FolderIdentity>(FolderIdentity{});
    }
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
    if (!other && replay_quiet_reconcile(inputs, progress)) {
        // Quiet runs leave the state as they found it.
        if (sent_recorded || (prepared != *loaded && *prepared != **loaded)) {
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
    if (run.takenIdentity && state.folderIdentity == run.takenIdentity) {
        outcome.errors.push_back(taken_folder_notice(*folder, deps.clock.now_utc()));
        run.notices.push_back(outcome.errors.back());
    }
    bool const unchanged = state == *prepared;
    bool const quiet = reconciled && run.quiet && unchanged && !other_phase;
    remember_reconcile(std::move(inputs), quiet, quiet ? std::move(steps) : ProgressSteps{});
    // A run that changed nothing leaves the file as it is: thousands of graphics make it large.
    if (sent_recorded || run.checkpointed || !run.notices.empty() ||
        ((!unchanged || prepared != *loaded) && state != **loaded)) {
        if (auto saved = save_run_state(run, state); !saved)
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
    return [deps](ApiClient& client, Uuid const& device_id, std::set<Uuid> const& skipped, RunOrigin origin,
                  ProgressReporter const& progress) {
        return sync_graphics_library(client, device_id, skipped, origin, progress, deps);
    };
}

}  // namespace zvn
