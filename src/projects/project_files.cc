#include "projects/project_files.h"

#include <optional>

#include <fmt/format.h>

#include "base/sha256.h"
#include "client/api_client.h"
#include "client/catalog_records.h"
#include "client/transfer.h"
#include "client/url.h"
#include "deferred/pending_writes.h"
#include "deferred/replace.h"
#include "graphics/safe_names.h"

namespace zvn {

namespace fs = std::filesystem;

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

namespace {

// Pieces from the network are gathered up to this size before they are written: few system calls,
// and memory bounded whatever the file's size.
constexpr std::size_t WriteChunkBytes = 1 << 20;

// The staged file a download is written into as it arrives. It exists only from the first write
// on, and is removed again unless kept.
class StagedWriter {
public:
    StagedWriter(fs::path const& destination, FileOps& files)
        : destination_{destination},
          staged_{destination.parent_path() / staged_file_name(destination)},
          files_{files} {}
    StagedWriter(StagedWriter const&) = delete;
    StagedWriter& operator=(StagedWriter const&) = delete;
    ~StagedWriter() {
        if (fd_) (void)files_.close(*fd_);
        if (created_ && !kept_) (void)files_.remove(staged_);
    }

    // Takes the next piece; false once writing failed (the reason is kept).
    bool take(std::string_view piece) {
        hash_.update(piece);
        received_ += piece.size();
        buffer_.append(piece);
        return buffer_.size() < WriteChunkBytes || flush();
    }

    [[nodiscard]] std::uint64_t received() const { return received_; }
    [[nodiscard]] std::string hex_digest() { return hash_.hex_digest(); }

    // Writes what is left and flushes the file to disk: a staged file that may not be on disk must
    // not be moved into place, since after a crash the rename could survive while the bytes did not.
    std::expected<fs::path, StagingFailed> finish() {
        if (!flush()) return std::unexpected(failure());
        if (auto synced = files_.fsync(*fd_); !synced) return std::unexpected(failed(synced.error()));
        auto closed = files_.close(*fd_);
        fd_.reset();
        if (!closed) return std::unexpected(failed(closed.error()));
        kept_ = true;
        return staged_;
    }

    [[nodiscard]] StagingFailed failure() const { return StagingFailed{message_}; }

private:
    bool open() {
        // User folders keep the user's usual permissions, unlike the private data folder.
        if (auto made = files_.create_directories(staged_.parent_path(), 0777); !made) return fail(made.error());
        auto fd = files_.create_exclusive(staged_, 0666);
        if (!fd) return fail(fd.error());
        created_ = true;
        fd_ = *fd;
        return true;
    }

    bool flush() {
        if (!message_.empty()) return false;
        if (!fd_ && !open()) return false;
        if (buffer_.empty()) return true;
        auto written = files_.write_all(*fd_, buffer_);
        buffer_.clear();
        return written ? true : fail(written.error());
    }

    bool fail(OsError const& error) {
        message_ = fmt::format("Could not write {}: {}", path_display_text(destination_), error.text());
        return false;
    }
    StagingFailed failed(OsError const& error) {
        (void)fail(error);
        return failure();
    }

    fs::path destination_;
    fs::path staged_;
    FileOps& files_;
    std::optional<int> fd_;
    bool created_ = false;
    bool kept_ = false;
    std::string buffer_;
    std::string message_;
    Sha256 hash_;
    std::uint64_t received_ = 0;
};

}  // namespace

std::expected<StagedProjectFile, ProjectDownloadFailure> download_project_file(ApiClient& client,
                                                                               RemoteProjectFile const& file,
                                                                               fs::path const& destination,
                                                                               FileOps& files) {
    auto const source = file.source == "ready" ? "ready" : "design";
    auto address = api_get_download(client, fmt::format("/api/sync/v1/projects/files/{}?source={}", to_string(file.id), source));
    if (!address) return std::unexpected(std::move(address.error()));
    StagedWriter writer{destination, files};
    // At most one byte past the listed size arrives: enough to tell that the body is longer.
    auto reply = transfer_get_into(client, address->downloadUrl, file.sizeBytes,
                                   [&writer](std::string_view piece) { return writer.take(piece); });
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->sink_stopped) return std::unexpected(writer.failure());
    if (reply->body_error) return std::unexpected(transient_error("The download was interrupted: " + *reply->body_error));
    if (reply->body_over_limit || writer.received() != file.sizeBytes)
        return std::unexpected(local_error(fmt::format(
            "The download does not match its listed size ({} bytes instead of {}).",
            reply->body_over_limit ? fmt::format("more than {}", file.sizeBytes) : std::to_string(writer.received()),
            file.sizeBytes)));
    if (file.sha256 && ascii_lower(*file.sha256) != writer.hex_digest())
        return std::unexpected(local_error("The download does not match its listed content."));
    auto staged = writer.finish();
    if (!staged) return std::unexpected(std::move(staged.error()));
    return StagedProjectFile{std::move(*staged)};
}

}  // namespace zvn
