/*
 * Serves a list of projects and their files in three steps: the list names file ids, an address
 * request turns an id into a download URL on the same server, and that URL answers the bytes and
 * records the fetch. One mutex guards the projects and the record of fetches.
 */
#include "support/projects_service.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace zvn::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr char const* ProjectStorage = "/storage/projects/";
constexpr char const* Addresses = "/api/sync/v1/projects/files/";

Json file_json(ServedFile const& file) {
    // Without a machine the key is still there, as null, while a missing hash leaves its key out.
    // A stated size wins over the real one, so the list can disagree with the bytes.
    Json out{{"id", file.id},
             {"source", file.source},
             {"filename", file.filename},
             {"sizeBytes", file.sizeBytes.value_or(file.bytes.size())},
             {"machine", file.machine ? Json(*file.machine) : Json()}};
    if (file.sha256) out["sha256"] = *file.sha256;
    return out;
}

}  // namespace

// For example, the prefix "a0000000" with 255 gives "a0000000-0000-4000-8000-0000000000ff".
std::string numbered_id(char const* prefix, std::uint64_t n) { return fmt::format("{}-0000-4000-8000-{:012x}", prefix, n); }

ProjectsService::ProjectsService(TestService& service) : service_(service) {
    service.on("GET", "/api/sync/v1/projects", [this](RecordedRequest const&) { return list(); });
    service.on("GET", std::string(Addresses) + "*", [this](RecordedRequest const& r) { return address(r); });
    service.on("GET", std::string(ProjectStorage) + "*", [this](RecordedRequest const& r) { return bytes(r); });
}

void ProjectsService::set_projects(std::vector<ServedProject> projects) {
    std::lock_guard lock(mutex_);
    // Replaces the whole list; the record of fetches carries on across the change.
    projects_ = std::move(projects);
}

std::string ProjectsService::storage_path(std::string const& file_id) { return ProjectStorage + file_id; }

std::vector<std::string> ProjectsService::fetched() const {
    std::lock_guard lock(mutex_);
    return fetched_;
}

Reply ProjectsService::list() const {
    std::lock_guard lock(mutex_);
    Json projects = Json::array();
    for (auto const& project : projects_) {
        Json files = Json::array();
        for (auto const& file : project.files) files.push_back(file_json(file));
        projects.push_back(Json{{"id", project.id}, {"slug", project.slug}, {"title", project.title}, {"files", files}});
    }
    return Reply::json(200, Json{{"projects", projects}}.dump());
}

// The id is not looked up, so an unknown one gets an address too, and the 404 comes from bytes().
Reply ProjectsService::address(RecordedRequest const& request) const {
    auto const id = request.path.substr(std::string_view{Addresses}.size());
    return Reply::json(200, Json{{"downloadUrl", service_.base_url() + storage_path(id) + "?sig=abc"}}.dump());
}

Reply ProjectsService::bytes(RecordedRequest const& request) {
    auto const id = request.path.substr(std::string_view{ProjectStorage}.size());
    std::lock_guard lock(mutex_);
    for (auto const& project : projects_)
        for (auto const& file : project.files)
            if (file.id == id) {
                // Recorded only when the file is found, and again for each repeated fetch. If two
                // files share an id, the first in list order answers.
                fetched_.push_back(id);
                return Reply::bytes(200, file.bytes, "application/octet-stream");
            }
    return Reply::empty(404);
}

}  // namespace zvn::test
