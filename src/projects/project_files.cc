/*
 * Turns a listed project file into a relative path and streams its bytes into a staged file. The
 * order of the download matters: get the address, stream the body, rule out write and transfer
 * errors, compare length and hash, and only then finish the staged file. Failures on the local
 * side come back as StagingFailed or a local error, the others as the service error they arrived
 * as.
 */
#include "projects/project_files.h"

#include <optional>

#include <fmt/format.h>

#include "base/relative_path.h"
#include "base/sha256.h"
#include "client/api_client.h"
#include "client/catalog_records.h"
#include "client/transfer.h"
#include "client/url.h"
#include "deferred/pending_writes.h"
#include "deferred/replace.h"
#include "base/safe_names.h"

namespace zvn {

namespace fs = std::filesystem;

std::string project_file_relative_path(RemoteProjectFile const& file) {
    auto name = sanitize_path_segment(file.filename, "file");
    if (file.source != "ready") return name;
    // A missing machine becomes an empty name, which the sanitizer replaces: "cut.nc" without a
    // machine goes to "Ready to run/Laser/cut.nc".
    return "Ready to run/" + sanitize_path_segment(file.machine.value_or(""), "Laser") + "/" + name;
}

std::expected<StagedFile, ProjectDownloadFailure> download_project_file(ApiClient& client, RemoteProjectFile const& file,
                                                                        OpenFolder const& project_folder,
                                                                        std::string const& relative, FileOps& files) {
    // Whatever is not exactly "ready" is asked for as "design", matching the path rule above and
    // keeping raw listing text out of the query.
    auto const source = file.source == "ready" ? "ready" : "design";
    auto address = api_get_download(client, fmt::format("/api/sync/v1/projects/files/{}?source={}", to_string(file.id), source));
    if (!address) return std::unexpected(std::move(address.error()));
    auto const where = relative_folder(relative).value_or("");
    StagedDownload writer{join_relative_path(project_folder.path(), relative), std::string(relative_file_name(relative)),
                          [&, where] { return open_folder_below(project_folder, where, &files); }, files};
    // At most one byte past the listed size arrives: enough to tell that the body is longer.
    auto reply = transfer_get_into(client, address->downloadUrl, file.sizeBytes,
                                   [&writer](std::string_view piece) { return writer.take(piece); });
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Asked before the length checks: a failed local write also cuts the body short, and would
    // otherwise be blamed on the download.
    if (reply->sink_stopped) return std::unexpected(StagingFailed{writer.failure()});
    if (reply->body_error) return std::unexpected(transient_error("The download was interrupted: " + *reply->body_error));
    // With 1000 bytes listed, a body of 900 is reported as 900, but a longer one only as "more
    // than 1000", since the transfer stops before its full length is known.
    if (reply->body_over_limit || writer.received() != file.sizeBytes)
        return std::unexpected(local_error(fmt::format(
            "The download does not match its listed size ({} bytes instead of {}).",
            reply->body_over_limit ? fmt::format("more than {}", file.sizeBytes) : std::to_string(writer.received()),
            file.sizeBytes)));
    if (file.sha256) {
        auto const digest = writer.hex_digest();
        // An empty digest means the staged file failed, not that the content differs, so it gets
        // the writer's message.
        if (digest.empty()) return std::unexpected(StagingFailed{writer.failure()});
        if (ascii_lower(*file.sha256) != digest)
            return std::unexpected(local_error("The download does not match its listed content."));
    }
    auto staged = writer.finish_unflushed();
    if (!staged) return std::unexpected(StagingFailed{std::move(staged.error())});
    return std::move(*staged);
}

}  // namespace zvn
