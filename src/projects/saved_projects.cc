#include "projects/saved_projects.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/relative_path.h"
#include "client/api_client.h"
#include "client/projects_records.h"
#include "client/url.h"
#include "config/config_changes.h"
#include "deferred/pending_writes.h"
#include "deferred/replace.h"
#include "deferred/staged_download.h"
#include "platform/file_ops.h"
#include "platform/open_folder.h"
#include "platform/own_changes.h"
#include "projects/project_files.h"
#include "projects/project_folders.h"
#include "projects/placed_copies.h"
#include "projects/project_lookup.h"
#include "projects/projects_folder.h"
#include "projects/projects_state.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// Three transient failures with no file written in between: the connection is likely gone, and
// the next sync does better than a pass that fails file after file.
constexpr unsigned TransientFailuresToStop = 3;
// How often a pass that places files saves the state while it goes: killed, or its final save
// lost, the next pass loses at most this much of what it knew, and saves cost a large pass little.
constexpr auto CheckpointEvery = std::chrono::seconds{2};

enum class FileStep { Next, Stop };

// A downloaded file, checked and staged in its folder, waiting for its batch's flush.
struct StagedProjectFile {
    Uuid project;
    RemoteProjectFile file;
    std::string relative;
    StagedFile staged;
};

struct Pass {
    ApiClient& client;
    std::string const& server_url;
    fs::path const& projects_folder;
    ProjectsProgress const& progress;
    ProjectsPassServices services;
    ProjectsState& state;
    // The projects folder as the pass opened it: files are placed below it and looked for in it,
    // whatever its path leads to later. None when it is not there, or could not be had
    // (`root_error` then says why).
    std::optional<OpenFolder> root{};
    std::string root_error{};
    FolderStanding standing = FolderStanding::Synced;
    ProjectsOutcome outcome{};
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    unsigned transient_failures = 0;
    std::vector<StagedProjectFile> batch = {};
    std::uint64_t batch_bytes = 0;
    MonoTime batch_started{};
    MonoTime saved_at = services.clock.now_monotonic();

    void record(std::string file_name, std::string message) {
        outcome.errors.push_back(
            project_error_entry(std::move(file_name), std::move(message), services.clock.now_utc()));
    }

    // Saves the state as the pass has left it so far, after a file arrived or was found here, at
    // most every CheckpointEvery. A failed save is left for the pass's own save at its end to report.
    void checkpoint() {
        auto const now = services.clock.now_monotonic();
        if (now - saved_at < CheckpointEvery) return;
        saved_at = now;
        (void)save_projects_state(state);
    }
};

bool is_listed(std::vector<RemoteProject> const& listed, Uuid const& id) {
    return std::ranges::find(listed, id, &RemoteProject::id) != listed.end();
}

// Only the service's own endpoints can reject the credential or pause this computer.
bool ends_pass(ServiceError const& error) {
    return error.origin == ErrorOrigin::response && (error.httpStatus == 401 || error.code == "sync_paused");
}

// Moves the folders of projects the service no longer lists to the archive; a project whose
// folder cannot move stays tracked, and the move is tried again next pass. Nothing is archived out
// of a folder taken as the synced one in this pass, nor dropped while it is unsure whether the
// folder is gone: a project stays tracked until a pass finds it gone from the synced folder.
std::expected<void, ServiceError> archive_unlisted(Pass& pass, std::vector<TrackedProject>& tracked,
                                                   std::vector<RemoteProject> const& listed) {
    if (std::ranges::all_of(tracked, [&](auto const& project) { return is_listed(listed, project.id); })) return {};
    if (pass.standing != FolderStanding::Synced || !pass.root_error.empty()) return {};
    // The projects folder itself is gone: so is every project's folder.
    if (!pass.root && entry_exists(pass.projects_folder)) return {};
    if (pass.root && !still_at(pass.projects_folder, *pass.root))
        return std::unexpected(local_error(fmt::format(
            "{} no longer leads to the projects folder this sync opened (a drive removed, or the folder moved); "
            "nothing was recorded.",
            pass.projects_folder.string())));
    std::vector<TrackedProject> kept;
    for (auto& project : tracked) {
        if (is_listed(listed, project.id)) {
            kept.push_back(std::move(project));
            continue;
        }
        auto archived = pass.root ? archive_removed_project(*pass.root, project, pass.services.clock.now_utc())
                                  : ArchiveOutcome{FolderWasGone{}};
        if (auto const* error = std::get_if<std::string>(&archived)) {
            pass.record(project.folder, *error);
            pass.outcome.summary = *error;
            kept.push_back(std::move(project));
        } else {
            ++pass.outcome.removed;
        }
    }
    tracked = std::move(kept);
    return {};
}

TrackedProject& tracked_for(std::vector<TrackedProject>& tracked, RemoteProject const& listed) {
    auto const found = std::ranges::find(tracked, listed.id, &TrackedProject::id);
    if (found != tracked.end()) return *found;
    std::vector<std::string> folders;
    for (auto const& project : tracked) folders.push_back(project.folder);
    return tracked.emplace_back(TrackedProject{.id = listed.id,
                                               .title = listed.title,
                                               .folder = project_folder_name(listed.title, folders),
                                               .url = {},
                                               .files = {},
                                               .missing = 0});
}

std::expected<FileStep, ServiceError> judge_failure(Pass& pass, TrackedProject& project,
                                                    RemoteProjectFile const& file, ServiceError error) {
    if (ends_pass(error)) return std::unexpected(std::move(error));
    if (error.httpStatus == 404) return FileStep::Next;  // not there right now; tried again next pass
    ++project.missing;
    pass.outcome.summary = fmt::format("{}: {}", file.filename, error.message);
    pass.record(file.filename, error.message);
    if (is_rate_limited(error)) return FileStep::Stop;
    if (error.origin == ErrorOrigin::transient && ++pass.transient_failures >= TransientFailuresToStop)
        return FileStep::Stop;
    return FileStep::Next;
}

void track(TrackedProject& project, Uuid const& id, std::string relative) {
    auto const found = std::ranges::find(project.files, id, &TrackedFile::id);
    if (found != project.files.end()) {
        found->path = std::move(relative);
    } else {
        project.files.push_back(TrackedFile{id, std::move(relative)});
    }
}

// Moves the staged file to the first free name in its folder: the relative path itself, else
// "plan (2).svg", "plan (3).svg", ..., passing over names the project tracks for other files. It
// never replaces anything: a file that appears at a name while the download was staged makes it
// take the next.
// True when the file was placed.
bool place_staged(Pass& pass, TrackedProject& project, RemoteProjectFile const& file, std::string const& relative,
                  StagedFile const& staged) {
    auto& files = pass.services.files;
    auto const fd = staged.folder.fd();
    for (unsigned n = 1;; ++n) {
        auto target = n == 1 ? relative : numbered_name(relative, n);
        if (tracked_for_another(project, file.id, target)) continue;
        std::string const name(relative_file_name(target));
        auto const path = staged.folder.path() / name;
        mark_own_change(path);
        auto moved = move_without_replacing_at(files, fd, staged.name, fd, name);
        if (moved) {
            ++pass.outcome.downloaded;
            track(project, file.id, std::move(target));
            return true;
        }
        if (moved.error().code == EEXIST) continue;
        (void)files.remove_at(fd, staged.name);
        ++project.missing;
        pass.record(file.filename, is_in_use_error(moved.error().code)
                                       ? waiting_for_close_message(path)
                                       : fmt::format("Could not replace {}: {}", path_display_text(path),
                                                     moved.error().text()));
        return false;
    }
}

// Flushes the staged files of the batch together, then moves each into place and flushes their
// folders once: a kill before the flush leaves only staged files, which the next pass deletes, and
// no file is ever in place without its bytes on disk. A file whose flush failed is not placed.
void place_batch(Pass& pass, std::vector<TrackedProject>& tracked) {
    if (pass.batch.empty()) return;
    auto batch = std::exchange(pass.batch, {});
    pass.batch_bytes = 0;
    auto& files = pass.services.files;
    std::vector<StagedFile*> staged;
    for (auto& entry : batch) staged.push_back(&entry.staged);
    auto const failures = flush_staged_files(staged, files);
    std::vector<OpenFolder const*> placed;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto& entry = batch[i];
        // Projects are only ever added to the tracked list during a pass.
        auto& project = *std::ranges::find(tracked, entry.project, &TrackedProject::id);
        if (failures[i]) {
            (void)files.remove_at(entry.staged.folder.fd(), entry.staged.name);
            ++project.missing;
            pass.record(entry.file.filename, *failures[i]);
        } else if (place_staged(pass, project, entry.file, entry.relative, entry.staged)) {
            placed.push_back(&entry.staged.folder);
        }
    }
    flush_placed_folders(placed, files);
    if (!placed.empty()) pass.checkpoint();
}

void stage(Pass& pass, TrackedProject const& project, RemoteProjectFile const& file, std::string relative,
           StagedFile staged) {
    pass.transient_failures = 0;
    if (pass.batch.empty()) pass.batch_started = pass.services.clock.now_monotonic();
    pass.batch_bytes += file.sizeBytes;
    pass.batch.push_back({project.id, file, std::move(relative), std::move(staged)});
}

std::expected<FileStep, ServiceError> place_file(Pass& pass, TrackedProject& project, OpenFolder const& project_folder,
                                                 RemoteProjectFile const& file) {
    pass.progress(++pass.done, pass.total);
    auto const tracked = std::ranges::find(project.files, file.id, &TrackedFile::id);
    // A tracked file is done: one the user deleted or changed here stays so. Only in a folder
    // taken as the synced one in this pass does a tracked file that is surely not there come down again.
    if (tracked != project.files.end() &&
        (pass.standing == FolderStanding::Synced || presence_below(project_folder, tracked->path) != Presence::Gone))
        return FileStep::Next;
    auto relative = project_file_relative_path(file);
    // A file already in place (from a pass whose record was lost, or an earlier computer's state).
    if (auto copy = placed_copy(project_folder, project, file, relative)) {
        track(project, file.id, std::move(*copy));
        pass.checkpoint();
        return FileStep::Next;
    }
    if (file.sizeBytes > MaxProjectFileBytes)
        return judge_failure(pass, project, file, local_error("This file is larger than the supported size."));
    auto staged = download_project_file(pass.client, file, project_folder, relative, pass.services.files);
    if (!staged) {
        if (auto* error = std::get_if<ServiceError>(&staged.error()))
            return judge_failure(pass, project, file, std::move(*error));
        pass.transient_failures = 0;
        ++project.missing;
        pass.record(file.filename, std::move(std::get<StagingFailed>(staged.error()).message));
        return FileStep::Next;
    }
    stage(pass, project, file, std::move(relative), std::move(*staged));
    return FileStep::Next;
}

// The project's folder, made when missing; never a link, so that nothing lands elsewhere.
std::expected<OpenFolder, std::string> open_project_folder(Pass& pass, TrackedProject const& project) {
    if (!pass.root) return std::unexpected(pass.root_error);
    return open_folder_below(*pass.root, project.folder, &pass.services.files);
}

// A project whose folder cannot be had: one entry for the folder, and every file not here yet
// counts as missing.
void skip_project(Pass& pass, TrackedProject& project, RemoteProject const& remote, std::string message) {
    pass.record(project.folder, std::move(message));
    for (auto const& file : remote.files) {
        pass.progress(++pass.done, pass.total);
        if (std::ranges::find(project.files, file.id, &TrackedFile::id) == project.files.end()) ++project.missing;
    }
}

// Tells the user about the projects folder at once, in the recent problems and in the outcome:
// told only at the end of a run that succeeds, it would be lost to one that fails afterwards,
// while the state saved by this pass makes it true. False when config.json could not take it.
bool tell_about_folder(Pass& pass, std::string message) {
    pass.record(pass.projects_folder.filename().string(), std::move(message));
    auto const& notice = pass.outcome.errors.back();
    return pass.state.deviceId &&
           record_recent_problems(*pass.state.deviceId, ProblemList::Projects, {notice}, notice.occurredAt);
}

// A folder at the projects folder's path that holds none of the tracked files: nothing is placed
// in it or archived out of it, and the state keeps what it knew. The user is told once.
std::expected<ProjectsOutcome, ServiceError> leave_alone(Pass& pass) {
    pass.outcome.complete = false;
    if (pass.state.toldFolderLeftAlone) return std::move(pass.outcome);
    pass.state.toldFolderLeftAlone =
        tell_about_folder(pass, "This folder holds none of the project files synced before: its drive may be "
                                "disconnected. Nothing in it was changed. Sync now downloads your saved projects "
                                "into this folder.");
    if (pass.state.toldFolderLeftAlone) {
        if (auto saved = save_projects_state(pass.state); !saved)
            return std::unexpected(local_error(std::move(saved.error())));
    }
    auto const& notice = pass.outcome.errors.back();
    pass.outcome.summary = fmt::format("{}: {}", notice.fileName, notice.message);
    return std::move(pass.outcome);
}

// Opens the projects folder and judges it; a folder synced from now on is the one the state
// records. Another folder taken as the synced one while the state tracks files is told of.
void find_root(Pass& pass, bool make, bool user_requested) {
    auto found = find_projects_root(pass.projects_folder, pass.state, make, user_requested, pass.services.files);
    if (!found) {
        pass.root_error = std::move(found.error());
        return;
    }
    pass.root = std::move(found->folder);
    pass.standing = found->standing;
    if (pass.standing == FolderStanding::LeftAlone) return;
    if (pass.standing == FolderStanding::Taken && tracks_files(pass.state))
        (void)tell_about_folder(pass, "This folder is not the one synced before (a drive plugged in again, or the "
                                      "folder replaced or put back from a copy). Nothing was archived out of it; "
                                      "project files missing from it were downloaded again.");
    pass.state.toldFolderLeftAlone = false;
    if (auto identity = pass.root ? pass.root->identity() : std::nullopt) pass.state.folderIdentity = identity;
}

// Every listed project and its files, in the list's order; false when the pass stopped early.
std::expected<bool, ServiceError> stage_and_place_projects(Pass& pass, std::vector<TrackedProject>& tracked,
                                                           std::vector<RemoteProject> const& listed) {
    for (auto const& remote : listed) {
        auto& project = tracked_for(tracked, remote);
        project.title = remote.title;
        project.url = project_page_url(pass.server_url, remote.slug);
        project.missing = 0;
        auto folder = open_project_folder(pass, project);
        if (!folder) {
            skip_project(pass, project, remote, std::move(folder.error()));
            continue;
        }
        // What a killed pass staged here and never put in place: down to "Ready to run/<machine>".
        remove_staged_leftovers(*folder, 2, pass.services.files);
        auto shortcut = ensure_project_shortcut(*folder, project.url, pass.server_url);
        if (!shortcut) pass.record(project.folder, std::move(shortcut.error()));
        for (auto const& file : remote.files) {
            auto step = place_file(pass, project, *folder, file);
            if (!step) return std::unexpected(std::move(step.error()));
            if (*step == FileStep::Stop) return false;
            if (staged_batch_is_due(pass.batch.size(), pass.batch_bytes, pass.batch_started,
                                    pass.services.clock.now_monotonic()))
                place_batch(pass, tracked);
        }
    }
    return true;
}

// Whatever ended the files' loop, the files it staged are checked and whole: they are placed.
std::expected<bool, ServiceError> place_projects(Pass& pass, std::vector<TrackedProject>& tracked,
                                                 std::vector<RemoteProject> const& listed) {
    auto whole = stage_and_place_projects(pass, tracked, listed);
    place_batch(pass, tracked);
    return whole;
}

}  // namespace

std::expected<ProjectsOutcome, ServiceError> sync_saved_projects(ApiClient& client, Uuid const& device_id,
                                                                 std::string const& server_url,
                                                                 fs::path const& projects_folder,
                                                                 ProjectsProgress const& progress,
                                                                 ProjectsPassServices services, RunOrigin origin) {
    auto listed = api_get_projects(client, "/api/sync/v1/projects");
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto state = load_projects_state();
    if (!state) return std::unexpected(local_error(std::move(state.error())));
    if (state->deviceId != device_id) {
        // Another computer's memory: keep every folder and file, adopt what matches.
        state->projects.clear();
        state->deviceId = device_id;
    }
    // A folder name edited into the state file is never used as a path; the project is placed
    // afresh (files already in its proper folder are adopted).
    std::erase_if(state->projects, [](TrackedProject const& project) { return !is_plain_folder_name(project.folder); });

    Pass pass{client, server_url, projects_folder, progress, services, *state};
    pass.outcome.projectCount = listed->projects.size();
    pass.outcome.complete = true;
    find_root(pass, !listed->projects.empty(), origin == RunOrigin::UserAsked);
    if (services.opened) services.opened();
    if (pass.standing == FolderStanding::LeftAlone) return leave_alone(pass);
    if (auto archived = archive_unlisted(pass, state->projects, listed->projects); !archived)
        return std::unexpected(std::move(archived.error()));
    prune_removed_projects(services.clock.now_utc());
    for (auto const& project : listed->projects) pass.total += project.files.size();

    auto whole = place_projects(pass, state->projects, listed->projects);
    if (!whole) return std::unexpected(std::move(whole.error()));
    pass.outcome.complete = *whole;

    sort_tracked_projects(state->projects, listed->projects);
    if (auto saved = save_projects_state(*state); !saved) return std::unexpected(local_error(std::move(saved.error())));
    if (!pass.outcome.summary && !pass.outcome.errors.empty()) {
        auto const& last = pass.outcome.errors.back();
        pass.outcome.summary = fmt::format("{}: {}", last.fileName, last.message);
    }
    return std::move(pass.outcome);
}

}  // namespace zvn
