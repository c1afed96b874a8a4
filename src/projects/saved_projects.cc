#include "projects/saved_projects.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "client/api_client.h"
#include "client/projects_records.h"
#include "deferred/replace.h"
#include "platform/file_ops.h"
#include "projects/project_files.h"
#include "projects/project_folders.h"
#include "projects/project_lookup.h"
#include "projects/projects_state.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// Three transient failures with no file written in between: the connection is likely gone, and
// the next sync does better than a pass that fails file after file.
constexpr unsigned TransientFailuresToStop = 3;

enum class FileStep { Next, Stop };

struct Pass {
    ApiClient& client;
    std::string const& server_url;
    fs::path const& projects_folder;
    ProjectsProgress const& progress;
    ProjectsPassServices services;
    ProjectsOutcome outcome{};
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    unsigned transient_failures = 0;

    void record(std::string file_name, std::string message) {
        outcome.errors.push_back(
            project_error_entry(std::move(file_name), std::move(message), services.clock.now_utc()));
    }
};

bool is_listed(std::vector<RemoteProject> const& listed, Uuid const& id) {
    return std::ranges::find(listed, id, &RemoteProject::id) != listed.end();
}

std::optional<std::uintmax_t> size_at(fs::path const& path) {
    std::error_code error;
    auto const size = fs::file_size(path, error);
    if (error) return std::nullopt;
    return size;
}

// Only the service's own endpoints can reject the credential or pause this computer.
bool ends_pass(ServiceError const& error) {
    return error.origin == ErrorOrigin::response && (error.httpStatus == 401 || error.code == "sync_paused");
}

// Moves the folders of projects the service no longer lists to the archive; a project whose
// folder cannot move stays tracked, and the move is tried again next pass.
void archive_unlisted(Pass& pass, std::vector<TrackedProject>& tracked, std::vector<RemoteProject> const& listed) {
    std::vector<TrackedProject> kept;
    for (auto& project : tracked) {
        if (is_listed(listed, project.id)) {
            kept.push_back(std::move(project));
            continue;
        }
        auto archived = archive_removed_project(pass.projects_folder, project, pass.services.clock.now_utc());
        if (auto const* error = std::get_if<std::string>(&archived)) {
            pass.record(project.folder, *error);
            pass.outcome.summary = *error;
            kept.push_back(std::move(project));
        } else {
            ++pass.outcome.removed;
        }
    }
    tracked = std::move(kept);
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

// Writes beside any file of that name already there (never over it), through a staged copy, so
// that the folder never holds part of a file. Project files never wait for a program to close
// one: a write that would have to wait fails for this pass.
void write_file(Pass& pass, TrackedProject& project, RemoteProjectFile const& file, std::string const& relative,
                std::string_view bytes) {
    auto const folder = pass.projects_folder / project.folder;
    auto target = relative;
    for (unsigned n = 2; entry_exists(project_file_path(folder, target)); ++n) target = numbered_name(relative, n);
    auto const never_in_use = [](fs::path const&) { return false; };
    auto written = stage_and_replace(project_file_path(folder, target), bytes, never_in_use, pass.services.files);
    pass.transient_failures = 0;
    if (std::holds_alternative<WriteDone>(written)) {
        ++pass.outcome.downloaded;
        project.files.push_back(TrackedFile{file.id, std::move(target)});
        return;
    }
    ++project.missing;
    if (auto* waiting = std::get_if<WriteWaiting>(&written)) {
        if (waiting->staged) (void)pass.services.files.remove(*waiting->staged);
        pass.record(file.filename, std::move(waiting->message));
    } else {
        pass.record(file.filename, std::move(std::get<WriteFailed>(written).message));
    }
}

std::expected<FileStep, ServiceError> place_file(Pass& pass, TrackedProject& project, RemoteProjectFile const& file) {
    pass.progress(++pass.done, pass.total);
    if (std::ranges::find(project.files, file.id, &TrackedFile::id) != project.files.end()) return FileStep::Next;
    auto relative = project_file_relative_path(file);
    // A file already in place (from a pass that ended early, or an earlier computer's state).
    if (size_at(project_file_path(pass.projects_folder / project.folder, relative)) == file.sizeBytes) {
        project.files.push_back(TrackedFile{file.id, std::move(relative)});
        return FileStep::Next;
    }
    auto bytes = file.sizeBytes > MaxProjectFileBytes
                     ? std::unexpected(local_error("This file is larger than the supported size."))
                     : download_project_file(pass.client, file);
    if (!bytes) return judge_failure(pass, project, file, std::move(bytes.error()));
    write_file(pass, project, file, relative, *bytes);
    return FileStep::Next;
}

// Every listed project and its files, in the list's order; false when the pass stopped early.
std::expected<bool, ServiceError> place_projects(Pass& pass, std::vector<TrackedProject>& tracked,
                                                 std::vector<RemoteProject> const& listed) {
    for (auto const& remote : listed) {
        auto& project = tracked_for(tracked, remote);
        project.title = remote.title;
        project.url = project_page_url(pass.server_url, remote.slug);
        auto shortcut = ensure_project_shortcut(pass.projects_folder / project.folder, project.url, pass.server_url);
        if (!shortcut) pass.record(project.folder, std::move(shortcut.error()));
        project.missing = 0;
        for (auto const& file : remote.files) {
            auto step = place_file(pass, project, file);
            if (!step) return std::unexpected(std::move(step.error()));
            if (*step == FileStep::Stop) return false;
        }
    }
    return true;
}

}  // namespace

std::expected<ProjectsOutcome, ServiceError> sync_saved_projects(ApiClient& client, Uuid const& device_id,
                                                                 std::string const& server_url,
                                                                 fs::path const& projects_folder,
                                                                 ProjectsProgress const& progress,
                                                                 ProjectsPassServices services) {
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

    Pass pass{client, server_url, projects_folder, progress, services};
    pass.outcome.projectCount = listed->projects.size();
    pass.outcome.complete = true;
    archive_unlisted(pass, state->projects, listed->projects);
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
