#include "deferred/staged_download.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "deferred/pending_writes.h"
#include "deferred/replace.h"
#include "logging/logging.h"

namespace zvn {
namespace {

constexpr std::string_view StagedDownloadTarget = "zvn_desktop_lib::deferred";

// Pieces from the network are gathered up to this size before they are written: few system calls,
// and memory bounded whatever the file's size.
constexpr std::size_t WriteChunkBytes = 1 << 20;
// Chunks handed to the writer and not written yet; the receiving side waits past this many.
constexpr std::size_t MostChunksWaiting = 3;

}  // namespace

// Hashes and writes full chunks in the order they came, while the receiving thread goes on.
struct StagedDownload::Writer {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> waiting;
    std::vector<std::string> spare;  // written chunks, to be filled again
    bool closing = false;
    bool failed = false;
    std::thread thread;

    void run(StagedDownload& download) {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return closing || !waiting.empty(); });
            if (waiting.empty()) return;
            auto chunk = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            bool const written = !failed && download.write_chunk(chunk);
            chunk.clear();
            lock.lock();
            failed = failed || !written;
            spare.push_back(std::move(chunk));
            changed.notify_all();
        }
    }
};

StagedDownload::StagedDownload(std::filesystem::path destination, std::string const& file_name, FolderOpener open,
                               FileOps& files)
    : destination_(std::move(destination)),
      staged_name_(staged_file_name(file_name)),
      open_(std::move(open)),
      files_(files) {}

StagedDownload::~StagedDownload() {
    stop_writer();
    if (fd_) (void)files_.close(*fd_);
    if (created_ && !kept_) (void)files_.remove_at(folder_->fd(), staged_name_);
}

bool StagedDownload::take(std::string_view piece) {
    received_ += piece.size();
    buffer_.append(piece);
    return buffer_.size() < WriteChunkBytes || hand_on();
}

std::string StagedDownload::hex_digest() {
    if (!drain()) return {};
    return hash_.hex_digest();
}

std::expected<StagedFile, std::string> StagedDownload::finish() { return close(true); }

std::expected<StagedFile, std::string> StagedDownload::finish_unflushed() { return close(false); }

std::expected<StagedFile, std::string> StagedDownload::close(bool flush) {
    if (!drain()) return std::unexpected(message_);
    if (flush) {
        if (auto synced = files_.fsync(*fd_); !synced) {
            (void)fail(synced.error());
            return std::unexpected(message_);
        }
    } else {
        // Starts the write-back now, while the next files arrive; the batch's flush then waits
        // for little. Only a hint: the flush alone is what counts.
        (void)::sync_file_range(*fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    auto closed = files_.close(*fd_);
    fd_.reset();
    if (!closed) {
        (void)fail(closed.error());
        return std::unexpected(message_);
    }
    kept_ = true;
    return StagedFile{std::move(*folder_), staged_name_, flush, destination_};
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

// Hands the full chunk to the writer, waiting while it is behind.
bool StagedDownload::hand_on() {
    if (!message_.empty()) return false;
    if (!fd_ && !open()) return false;
    if (!writer_) {
        writer_ = std::make_unique<Writer>();
        writer_->thread = std::thread([this] { writer_->run(*this); });
    }
    std::unique_lock lock(writer_->mutex);
    writer_->changed.wait(lock, [&] { return writer_->failed || writer_->waiting.size() < MostChunksWaiting; });
    if (writer_->failed) return false;
    std::string next;
    if (!writer_->spare.empty()) {
        next = std::move(writer_->spare.back());
        writer_->spare.pop_back();
    }
    writer_->waiting.push_back(std::exchange(buffer_, std::move(next)));
    writer_->changed.notify_all();
    return true;
}

// Lets the writer write what it was handed and end.
void StagedDownload::stop_writer() {
    if (!writer_) return;
    {
        std::lock_guard lock(writer_->mutex);
        writer_->closing = true;
        writer_->changed.notify_all();
    }
    writer_->thread.join();
    writer_.reset();
}

// Waits for the writer and writes what is still held here; false once anything failed.
bool StagedDownload::drain() {
    stop_writer();
    if (!message_.empty()) return false;
    if (!fd_ && !created_ && !open()) return false;
    if (buffer_.empty()) return true;
    bool const written = write_chunk(buffer_);
    buffer_.clear();
    return written;
}

// On the writer's thread while one runs, which alone then touches the hash and the message.
bool StagedDownload::write_chunk(std::string_view chunk) {
    hash_.update(chunk);
    auto written = files_.write_all(*fd_, chunk);
    return written ? true : fail(written.error());
}

bool StagedDownload::fail(OsError const& error) {
    message_ = fmt::format("Could not write {}: {}", path_display_text(destination_), error.text());
    return false;
}

bool staged_batch_is_due(std::size_t files, std::uint64_t bytes, MonoTime started, MonoTime now,
                         StagedBatchLimits const& limits) {
    return files >= limits.files || bytes >= limits.bytes || now - started >= limits.age;
}

std::vector<std::optional<std::string>> flush_staged_files(std::vector<StagedFile*> const& staged, FileOps& files) {
    std::vector<std::optional<std::string>> failures(staged.size());
    for (std::size_t i = 0; i < staged.size(); ++i) {
        auto& file = *staged[i];
        if (file.flushed) continue;
        int const fd = ::openat(file.folder.fd(), file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        FileResult<> synced = fd >= 0 ? files.fsync(fd) : std::unexpected(OsError{errno});
        if (fd >= 0) (void)::close(fd);
        if (synced) {
            file.flushed = true;
        } else {
            failures[i] =
                fmt::format("Could not write {}: {}", path_display_text(file.destination), synced.error().text());
        }
    }
    return failures;
}

void flush_placed_folders(std::vector<OpenFolder const*> const& folders, FileOps& files) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> done;
    for (auto const* folder : folders) {
        auto const identity = folder->identity();
        std::pair<std::uint64_t, std::uint64_t> const key{identity ? identity->device : 0, identity ? identity->inode : 0};
        if (identity && std::ranges::find(done, key) != done.end()) continue;
        done.push_back(key);
        if (auto synced = files.fsync(folder->fd()); !synced)
            log_warn(StagedDownloadTarget, "Could not flush {}: {}", path_display_text(folder->path()),
                     synced.error().text());
    }
}

}  // namespace zvn
