#include "projects/project_files.h"

#include <fmt/format.h>

#include "base/sha256.h"
#include "client/api_client.h"
#include "client/catalog_records.h"
#include "client/transfer.h"
#include "client/url.h"
#include "graphics/safe_names.h"

namespace zvn {

std::string project_file_relative_path(RemoteProjectFile const& file) {
    auto name = sanitize_path_segment(file.filename, "file");
    if (file.source != "ready") return name;
    return "Ready to run/" + sanitize_path_segment(file.machine.value_or(""), "Laser") + "/" + name;
}

std::filesystem::path project_file_path(std::filesystem::path const& folder, std::string_view relative) {
    auto path = folder;
    for (std::size_t start = 0;;) {
        auto const slash = relative.find('/', start);
        path /= std::string{relative.substr(start, slash - start)};
        if (slash == std::string_view::npos) return path;
        start = slash + 1;
    }
}

std::expected<std::string, ServiceError> download_project_file(ApiClient& client, RemoteProjectFile const& file) {
    auto const source = file.source == "ready" ? "ready" : "design";
    auto address = api_get_download(client, fmt::format("/api/sync/v1/projects/files/{}?source={}", to_string(file.id), source));
    if (!address) return std::unexpected(std::move(address.error()));
    // At most one byte past the listed size is kept: enough to tell that the body is longer.
    auto reply = transfer_get(client, address->downloadUrl, file.sizeBytes);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->body_error) return std::unexpected(transient_error("The download was interrupted: " + *reply->body_error));
    if (reply->body_over_limit || reply->body.size() != file.sizeBytes)
        return std::unexpected(local_error(fmt::format(
            "The download does not match its listed size ({} bytes instead of {}).",
            reply->body_over_limit ? fmt::format("more than {}", file.sizeBytes) : std::to_string(reply->body.size()),
            file.sizeBytes)));
    if (file.sha256 && ascii_lower(*file.sha256) != sha256_hex(reply->body))
        return std::unexpected(local_error("The download does not match its listed content."));
    return std::move(reply->body);
}

}  // namespace zvn
