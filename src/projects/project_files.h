#pragma once

// One saved-project file: where it goes inside its project's folder and how its bytes are
// fetched. Design files lie in the project's folder; ready-to-run files under "Ready to run/<machine>".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "client/projects_records.h"
#include "client/service_error.h"

namespace zvn {

class ApiClient;

// The largest project file that is downloaded (decimal megabytes: the service's own limit).
inline constexpr std::uint64_t MaxProjectFileBytes = 50'000'000;

// "Ready to run/<machine, default Laser>/<name>" for `source` "ready" (exactly), else "<name>";
// every segment a safe name ("file" for a name that leaves nothing).
[[nodiscard]] std::string project_file_relative_path(RemoteProjectFile const& file);

// The relative path's segments below `folder`. Each segment is a safe name, so none leaves it.
[[nodiscard]] std::filesystem::path project_file_path(std::filesystem::path const& folder, std::string_view relative);

// Asks the service for the file's address (GET "/api/sync/v1/projects/files/<id>?source=ready|design"),
// then fetches it without the device credential. The bytes are checked against the listed
// `sizeBytes` and, when listed, `sha256` before the caller writes anything. A reply of the
// address itself is of origin `transfer`: its 401 fails this file only.
[[nodiscard]] std::expected<std::string, ServiceError> download_project_file(ApiClient& client,
                                                                            RemoteProjectFile const& file);

}  // namespace zvn
