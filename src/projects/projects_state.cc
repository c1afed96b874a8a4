/*
 * Keeps the record of tracked projects as JSON on disk and renders a shorter list of them for the
 * page. load_projects_state reads the file, parses it and hands the root to read_projects_state,
 * which works down through the readers for projects and files; save_projects_state goes the other
 * way through to_json. Readers and writers must agree on the keys, because what one pass saves is
 * what the next one loads. Failures come back as text for the caller to report.
 */
#include "projects/projects_state.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/reply_reader.h"
#include "config/atomic_write.h"
#include "config/folders.h"
#include "base/safe_names.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

constexpr char const* StateFileName = "projects-state.json";

json::Read<TrackedFile> read_tracked_file(json::Node const& node) {
    // A new field needs its key here, a read below and a line in to_json; without the last it is
    // lost at the next save.
    ReplyReader reader{node, "struct TrackedFile", {"id", "path"}};
    TrackedFile file;
    file.id = reader.required("id", read_uuid);
    file.path = reader.required("path", read_string);
    return std::move(reader).finish(std::move(file));
}

json::Read<std::vector<TrackedFile>> read_tracked_files(json::Node const& node) {
    return read_list(node, read_tracked_file);
}

json::Read<TrackedProject> read_tracked_project(json::Node const& node) {
    ReplyReader reader{node, "struct TrackedProject", {"id", "title", "folder", "url", "files", "missing"}};
    TrackedProject project;
    project.id = reader.required("id", read_uuid);
    project.title = reader.required("title", read_string);
    // Taken as it stands: whether it is a plain name is checked where it is used, so one bad name
    // does not fail the whole load.
    project.folder = reader.required("folder", read_string);
    project.url = reader.required("url", read_string);
    project.files = reader.required("files", read_tracked_files);
    // A project saved without this key loads with 0 instead of failing.
    project.missing = reader.defaulted("missing", read_u64, std::uint64_t{0});
    // The reads above hand back plain values, so a failed one shows only in the result of finish.
    return std::move(reader).finish(std::move(project));
}

json::Read<std::vector<TrackedProject>> read_tracked_projects(json::Node const& node) {
    return read_list(node, read_tracked_project);
}

nlohmann::ordered_json to_json(TrackedProject const& project) {
    // Starts as an array so that a project without files is written as [] and not as null, which
    // the required "files" key would not accept.
    auto files = nlohmann::ordered_json::array();
    for (auto const& file : project.files) {
        nlohmann::ordered_json entry;
        entry["id"] = to_string(file.id);
        entry["path"] = file.path;
        files.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["id"] = to_string(project.id);
    out["title"] = project.title;
    out["folder"] = project.folder;
    out["url"] = project.url;
    out["files"] = std::move(files);
    out["missing"] = project.missing;
    return out;
}

}  // namespace

json::Read<ProjectsState> read_projects_state(json::Node const& node) {
    ReplyReader reader{node, "struct ProjectsState", {"deviceId", "folderIdentity", "toldFolderLeftAlone", "projects"}};
    ProjectsState state;
    state.deviceId = reader.optional("deviceId", read_uuid);
    // An identity that does not read is as good as none: the next pass records the folder's own.
    if (auto identity = reader.optional("folderIdentity", read_string))
        state.folderIdentity = parse_folder_identity(*identity);
    state.toldFolderLeftAlone = reader.defaulted("toldFolderLeftAlone", read_bool, false);
    state.projects = reader.defaulted("projects", read_tracked_projects, std::vector<TrackedProject>{});
    return std::move(reader).finish(std::move(state));
}

nlohmann::ordered_json to_json(ProjectsState const& state) {
    auto projects = nlohmann::ordered_json::array();
    for (auto const& project : state.projects) projects.push_back(to_json(project));
    nlohmann::ordered_json out;
    // An unset device id is written as null, while the next two keys are left out when unset; the
    // reader turns their absence back into no identity and false.
    out["deviceId"] = state.deviceId ? nlohmann::ordered_json(to_string(*state.deviceId)) : nlohmann::ordered_json();
    if (state.folderIdentity) out["folderIdentity"] = to_string(*state.folderIdentity);
    if (state.toldFolderLeftAlone) out["toldFolderLeftAlone"] = true;
    out["projects"] = std::move(projects);
    return out;
}

std::expected<std::filesystem::path, std::string> projects_state_path() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / StateFileName;
}

std::expected<ProjectsState, std::string> load_projects_state() {
    auto path = projects_state_path();
    if (!path) return std::unexpected(std::move(path.error()));
    // Passing an error code makes status report a failure here instead of throwing.
    std::error_code error;
    (void)std::filesystem::status(*path, error);
    if (error) return ProjectsState{};  // not there, or not even its metadata can be read
    // From here on a failure is an error and not an empty state: sync_saved_projects stops on it
    // before saving, so a file that cannot be read or parsed is not overwritten with an empty
    // record.
    auto bytes = read_whole_file(*path, StateFileMaxBytes);
    if (!bytes) return std::unexpected(fmt::format("Could not read {}: {}", path->string(), bytes.error()));
    // The lambda brings parse and read failures to one place, so both get the same "Could not
    // parse" text. The document lives only inside it, so the state must own all it keeps.
    auto parsed = [&]() -> json::Read<ProjectsState> {
        auto document = json::parse(*bytes);
        if (!document) return std::unexpected(std::move(document.error()));
        return read_projects_state(document->root());
    }();
    if (!parsed) return std::unexpected(fmt::format("Could not parse {}: {}", path->string(), parsed.error().text()));
    return std::move(*parsed);
}

std::expected<void, std::string> save_projects_state(ProjectsState const& state) {
    auto path = projects_state_path();
    if (!path) return std::unexpected(std::move(path.error()));
    return write_json_atomic(*path, to_json(state));
}

bool is_plain_folder_name(std::string_view name) {
    // The length counts bytes, not characters: "é" takes two in UTF-8. A NUL would cut the name
    // short in system calls, which would then see "a" for "a", NUL, "b". Names such as "..." or
    // ".cache" pass.
    return !name.empty() && name != "." && name != ".." && name.size() <= MostNameBytes &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

FontError project_error_entry(std::string fileName, std::string message, UtcTime now) {
    return FontError{FontOperation::Install, std::move(fileName), std::move(message), now};
}

std::string project_list_json(ProjectsState const& state) {
    // With no tracked projects the page gets an empty array, not null.
    auto list = nlohmann::ordered_json::array();
    for (auto const& project : state.projects) {
        nlohmann::ordered_json item;
        item["id"] = to_string(project.id);
        item["title"] = project.title;
        item["folder"] = project.folder;
        item["url"] = project.url;
        // Counts the tracked entries, not what is on disk: a file the user deleted here is still
        // counted, and one that has not arrived is not.
        item["fileCount"] = static_cast<std::uint64_t>(project.files.size());
        item["missing"] = project.missing;
        list.push_back(std::move(item));
    }
    return json::write_compact(list);
}

}  // namespace zvn
