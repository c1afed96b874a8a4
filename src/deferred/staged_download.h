#pragma once

// A download written straight into a staged file in the folder it goes in, hashed as it is
// written, so that a file never sits in memory whole and is read once. The folder is reached (and
// made) only once the first bytes arrive, through the caller's opener, which never follows a link;
// the staged file is created, flushed and, unless kept, removed relative to that open folder. The
// caller checks size and hash, then moves the staged file into place in the same folder.
//
// A large body is hashed and written by a thread of its own while the next pieces arrive, so that
// the connection is drained as fast as the service sends; a few chunks at most wait for it, so
// memory stays bounded whatever the file's size.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/sha256.h"
#include "platform/file_ops.h"
#include "platform/open_folder.h"

namespace zvn {

// A download under its staged name (".<name>.zvn-<8 hex>.tmp") in `folder`, where its file goes.
// `flushed`: on disk for sure; otherwise flush_staged_files must run before it is moved into place.
struct StagedFile {
    OpenFolder folder;
    std::string name;
    bool flushed = true;
    std::filesystem::path destination;  // for messages
};

class StagedDownload {
public:
    // The folder the file goes in, or the sentence that says why it cannot be had.
    using FolderOpener = std::function<std::expected<OpenFolder, std::string>()>;

    // `destination` (the file's path, for messages) is named `file_name` in the folder `open` gives.
    StagedDownload(std::filesystem::path destination, std::string const& file_name, FolderOpener open,
                   FileOps& files);
    StagedDownload(StagedDownload const&) = delete;
    StagedDownload& operator=(StagedDownload const&) = delete;
    ~StagedDownload();

    // Takes the next piece; false once writing failed (the reason is kept).
    bool take(std::string_view piece);

    [[nodiscard]] std::uint64_t received() const { return received_; }
    // The key of every piece taken; writes what is still held first (and so may fail: an empty
    // text then, and `failure` says why).
    [[nodiscard]] std::string hex_digest();

    // Writes what is left and flushes the file to disk: a staged file that may not be on disk must
    // not be moved into place, since after a crash the rename could survive while the bytes did
    // not. The staged file is the caller's from then on. A download of no bytes makes one too.
    [[nodiscard]] std::expected<StagedFile, std::string> finish();
    // The same without waiting for the disk: the write-back is started, and the caller flushes a
    // batch of such files together (flush_staged_files) before any of them is moved into place.
    [[nodiscard]] std::expected<StagedFile, std::string> finish_unflushed();

    // "Could not write <destination>: <OS error>", or the opener's sentence.
    [[nodiscard]] std::string const& failure() const { return message_; }

private:
    struct Writer;

    bool open();
    bool hand_on();
    bool drain();
    void stop_writer();
    bool write_chunk(std::string_view chunk);
    bool fail(OsError const& error);
    std::expected<StagedFile, std::string> close(bool flush);

    std::filesystem::path destination_;
    std::string staged_name_;
    FolderOpener open_;
    FileOps& files_;
    std::optional<OpenFolder> folder_;
    std::optional<int> fd_;
    bool created_ = false;
    bool kept_ = false;
    std::string buffer_;
    std::string message_;
    Sha256 hash_;
    std::uint64_t received_ = 0;
    std::unique_ptr<Writer> writer_;  // started by the first full chunk
};

// When a batch of staged files is flushed and moved into place: at whichever limit comes first.
// A kill costs the next run at most one batch's downloads again, and a slow download does not keep
// the files already here from the user for long.
struct StagedBatchLimits {
    std::size_t files = 64;
    std::uint64_t bytes = 64ull << 20;
    std::chrono::nanoseconds age = std::chrono::seconds{2};
};

// Whether a batch begun at `started` and holding `files` of `bytes` in all is due at `now`.
[[nodiscard]] bool staged_batch_is_due(std::size_t files, std::uint64_t bytes, MonoTime started, MonoTime now,
                                       StagedBatchLimits const& limits = {});

// Flushes every staged file of a batch to disk, one after the other, so that a crash after any of
// them is moved into place cannot leave it without its bytes. The write-back of each already
// started when it was finished, so most flushes only wait for what is under way. The answer holds,
// per file, the sentence of a flush that failed ("Could not write <path>: <OS error>"), or none.
[[nodiscard]] std::vector<std::optional<std::string>> flush_staged_files(std::vector<StagedFile*> const& staged,
                                                                         FileOps& files = posix_file_ops());

// Flushes the entries of each distinct folder once, so that the moves of a batch survive a crash
// before anything that speaks of them (a state file) is saved. A failure is only logged: at
// worst a move is lost, and its file is fetched again.
void flush_placed_folders(std::vector<OpenFolder const*> const& folders, FileOps& files = posix_file_ops());

}  // namespace zvn
