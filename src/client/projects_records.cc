/*
 * Reads the project list from the outside in: the reply reads its projects, each project its
 * files, and each level has a ReplyReader of its own. An error travels back up through read_list
 * and take, so one bad file fails the whole list rather than leaving a project with files missing.
 */
#include "client/projects_records.h"

#include "client/reply_reader.h"

namespace zvn {
namespace {

// ReplyReader passes a field reader nothing but the node, while read_list also needs an element
// reader; this wrapper fixes that second argument.
json::Read<std::vector<RemoteProjectFile>> read_project_files(json::Node const& node) {
    return read_list(node, read_remote_project_file);
}

json::Read<std::vector<RemoteProject>> read_projects(json::Node const& node) {
    return read_list(node, read_remote_project);
}

}  // namespace

json::Read<RemoteProjectFile> read_remote_project_file(json::Node const& node) {
    ReplyReader reader{node, "struct RemoteProjectFile", {"id", "source", "filename", "sizeBytes", "machine", "sha256"}};
    RemoteProjectFile file;
    file.id = reader.required("id", read_uuid);
    // Kept as text, so a source value unknown to this program still reads.
    file.source = reader.required("source", read_string);
    file.filename = reader.required("filename", read_string);
    file.sizeBytes = reader.required("sizeBytes", read_u64);
    file.machine = reader.optional("machine", read_string);
    file.sha256 = reader.optional("sha256", read_string);
    return std::move(reader).finish(std::move(file));
}

json::Read<RemoteProject> read_remote_project(json::Node const& node) {
    ReplyReader reader{node, "struct RemoteProject", {"id", "slug", "title", "files"}};
    RemoteProject project;
    project.id = reader.required("id", read_uuid);
    project.slug = reader.required("slug", read_string);
    project.title = reader.required("title", read_string);
    // An empty array is a valid project without files; a missing key is an error.
    project.files = reader.required("files", read_project_files);
    return std::move(reader).finish(std::move(project));
}

json::Read<ProjectsResponse> read_projects_response(json::Node const& node) {
    ReplyReader reader{node, "struct ProjectsResponse", {"projects"}};
    ProjectsResponse reply;
    reply.projects = reader.required("projects", read_projects);
    return std::move(reader).finish(std::move(reply));
}

}  // namespace zvn
