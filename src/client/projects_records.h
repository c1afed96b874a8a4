#pragma once

// The reply of the service's saved-project list (GET "/api/sync/v1/projects"), read only.
// Unknown keys are ignored; a key given twice, a missing required key, a required key given as
// null or a wrong type fails the whole reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_io.h"
#include "base/uuid.h"

namespace zvn {

struct RemoteProjectFile {
    Uuid id;
    std::string source;    // "ready": a ready-to-run file for one machine; anything else: a design file
    std::string filename;  // as the service shows it
    std::uint64_t sizeBytes = 0;
    std::optional<std::string> machine;  // missing or null: none
    // The SHA-256 of the content (hex) when the service states it; missing or null: not checked.
    std::optional<std::string> sha256;

    friend bool operator==(RemoteProjectFile const&, RemoteProjectFile const&) = default;
};

struct RemoteProject {
    Uuid id;
    std::string slug;   // the last path segment of the project's page on the service
    std::string title;  // may be empty or hold characters no folder name may hold
    std::vector<RemoteProjectFile> files;

    friend bool operator==(RemoteProject const&, RemoteProject const&) = default;
};

struct ProjectsResponse {
    std::vector<RemoteProject> projects;  // in the service's order
};

[[nodiscard]] json::Read<RemoteProjectFile> read_remote_project_file(json::Node const& node);
[[nodiscard]] json::Read<RemoteProject> read_remote_project(json::Node const& node);
[[nodiscard]] json::Read<ProjectsResponse> read_projects_response(json::Node const& node);

}  // namespace zvn
