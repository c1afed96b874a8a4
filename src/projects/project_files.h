#pragma once

// One saved-project file: where it goes inside its project's folder and how its bytes are
// fetched. Design files lie in the project's folder; ready-to-run files under "Ready to run/<machine>".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "client/projects_records.h"
#include "client/service_error.h"
#include "deferred/staged_download.h"
#include "platform/file_ops.h"
#include "platform/open_folder.h"

namespace zvn {

class ApiClient;

// The largest project file that is downloaded (decimal megabytes: the service's own limit).
inline constexpr std::uint64_t MaxProjectFileBytes = 50'000'000;

// "Ready to run/<machine, default Laser>/<name>" for `source` "ready" (exactly), else "<name>";
// every segment a safe name ("file" for a name that leaves nothing).
[[nodiscard]] std::string project_file_relative_path(RemoteProjectFile const& file);

// The staged file could not be written ("Could not write <name>: <OS error>", or why its folder
// could not be had); nothing of it stays.
struct StagingFailed {
    std::string message;
};
using ProjectDownloadFailure = std::variant<ServiceError, StagingFailed>;

// Asks the service for the file's address (GET "/api/sync/v1/projects/files/<id>?source=ready|design"),
// then fetches it without the device credential, writing the body into a staged file in the
// folder of `relative` below `project_folder` (deferred/staged_download.h), so that a file never
// sits in memory whole and is read once. A body that does not match the listed `sizeBytes` or
// `sha256` leaves nothing behind. A reply of the address itself is of origin `transfer`: its 401
// fails this file only. The file's folder is made only once a body arrives, and reached without
// following a link. The staged file is not flushed yet (StagedFile::flushed): the caller flushes
// it with the others of its batch before it moves it into place.
[[nodiscard]] std::expected<StagedFile, ProjectDownloadFailure> download_project_file(
    ApiClient& client, RemoteProjectFile const& file, OpenFolder const& project_folder, std::string const& relative,
    FileOps& files);

}  // namespace zvn
