#include "deferred/staged_download.h"

#include <utility>

#include <fmt/format.h>

#include "deferred/pending_writes.h"
#include "deferred/replace.h"

namespace zvn {
namespace {

// Pieces from the network are gathered up to this size before they are written: few system calls,
// and memory bounded whatever the file's size.
constexpr std::size_t WriteChunkBytes = 1 << 20;

}  // namespace

StagedDownload::StagedDownload(std::filesystem::path destination, std::string const& file_name, FolderOpener open,
                               FileOps& files)
    : destination_(std::move(destination)),
      staged_name_(staged_file_name(file_name)),
      open_(std::move(open)),
      files_(files) {}

StagedDownload::~StagedDownload() {
    if (fd_) (void)files_.close(*fd_);
    if (created_ && !kept_) (void)files_.remove_at(folder_->fd(), staged_name_);
}

bool StagedDownload::take(std::string_view piece) {
    hash_.update(piece);
    received_ += piece.size();
    buffer_.append(piece);
    return buffer_.size() < WriteChunkBytes || flush();
}

std::expected<StagedFile, std::string> StagedDownload::finish() {
    if (!flush()) return std::unexpected(message_);
    if (auto synced = files_.fsync(*fd_); !synced) {
        (void)fail(synced.error());
        return std::unexpected(message_);
    }
    auto closed = files_.close(*fd_);
    fd_.reset();
    if (!closed) {
        (void)fail(closed.error());
        return std::unexpected(message_);
    }
    kept_ = true;
    return StagedFile{std::move(*folder_), staged_name_};
}

bool StagedDownload::open() {
    auto folder = open_();
    if (!folder) {
        message_ = std::move(folder.error());
        return false;
    }
    folder_ = std::move(*folder);
    // User folders keep the user's usual permissions, unlike the private data folder.
    auto fd = files_.create_exclusive_at(folder_->fd(), staged_name_, 0666);
    if (!fd) return fail(fd.error());
    created_ = true;
    fd_ = *fd;
    return true;
}

bool StagedDownload::flush() {
    if (!message_.empty()) return false;
    if (!fd_ && !open()) return false;
    if (buffer_.empty()) return true;
    auto written = files_.write_all(*fd_, buffer_);
    buffer_.clear();
    return written ? true : fail(written.error());
}

bool StagedDownload::fail(OsError const& error) {
    message_ = fmt::format("Could not write {}: {}", path_display_text(destination_), error.text());
    return false;
}

}  // namespace zvn
