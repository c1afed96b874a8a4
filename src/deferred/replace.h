#pragma once

// Writing and deleting user files (managed fonts, graphics, project files) so that a reader never
// sees half a file and a file that another program holds open does not fail the sync.
//
// New content goes whole into a staged file beside the target (".<name>.zvn-<8 hex>.tmp", a name
// the file watcher ignores) and is moved over the target in one rename. When the target is in
// use the outcome is "waiting": the caller may record a PendingWrite, which `retry_pending_writes`
// carries out later, first 5 s after it was deferred, then after 10, 20, 40, 80 and every 120 s.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "deferred/pending_writes.h"
#include "platform/file_ops.h"
#include "platform/file_version.h"
#include "platform/open_folder.h"

namespace zvn {

// The operation took effect. `removed` (remove_or_wait only): a file was deleted, not absent.
// `staged` (stage_and_replace only): the staged file's version after its flush, right before the
// rename, when it could be read (platform/file_version.h, placed_as_written).
struct WriteDone {
    bool removed = false;
    std::optional<FileVersion> staged;
};
// The target is in use; nothing changed at the target. `staged` (stage_and_replace only): the
// complete staged file, left for a waiting write to move later or for the caller to delete.
struct WriteWaiting {
    std::string message;
    std::optional<std::filesystem::path> staged;
};
struct WriteFailed {
    std::string message;
};
using WriteOutcome = std::variant<WriteDone, WriteWaiting, WriteFailed>;

// The caller's answer to "is this existing target held by something?", asked before anything is
// touched. The file layer's own `FileOps::is_in_use` is asked as well.
using InUseCheck = std::function<bool(std::filesystem::path const&)>;

// "Waiting for <file name> to be closed."
[[nodiscard]] std::string waiting_for_close_message(std::filesystem::path const& path);

// ".<name>.zvn-<first 8 hex digits of a new UUID>.tmp"; "file" stands for a missing or non-UTF-8 name.
[[nodiscard]] std::string staged_file_name(std::filesystem::path const& destination);

// Whether `name` is one that staged_file_name makes: ".", a name, ".zvn-", 8 lower-case
// hexadecimal digits, ".tmp".
[[nodiscard]] bool is_staged_file_name(std::string_view name);

// Deletes the staged files that a run killed before its rename left in `folder` and, `depth`
// levels down, in its subfolders (reached without following links). Only plain files with a
// staged name go; call it where no write of this program can be under way (the sync worker,
// with sync_running held, in a folder whose writes never wait; in a folder where writes wait,
// `keep` names the staged files of the waiting writes, as comparable_path texts).
void remove_staged_leftovers(OpenFolder const& folder, unsigned depth, FileOps& files = posix_file_ops(),
                             std::set<std::string> const& keep = {});

// Moves `staged` over `destination`. Failed: "Could not replace <destination>: <OS error>".
// The staged file stays where it is unless the rename succeeded.
[[nodiscard]] WriteOutcome replace_or_wait(std::filesystem::path const& staged,
                                           std::filesystem::path const& destination, InUseCheck const& in_use,
                                           FileOps& files = posix_file_ops());

// Deletes `path`; a missing file is done with `removed` false. Failed: "Could not remove <path>: <OS error>".
[[nodiscard]] WriteOutcome remove_or_wait(std::filesystem::path const& path, InUseCheck const& in_use,
                                          FileOps& files = posix_file_ops());

// Moves `staged` to `destination` only while nothing bears that name, for a destination that was
// free when the staged file was made: a file that appeared there since is never replaced. Failed:
// "Could not replace <destination>: <OS error>" (EEXIST for such a file). A file system that
// refuses the no-replace move (EINVAL) gets a plain rename.
[[nodiscard]] WriteOutcome place_or_wait(std::filesystem::path const& staged, std::filesystem::path const& destination,
                                         InUseCheck const& in_use, FileOps& files = posix_file_ops());

// A complete, flushed staged file beside its destination, not moved yet: its path, and its
// version after the flush when it could be read (platform/file_version.h, placed_as_written).
struct FlushedStagedFile {
    std::filesystem::path path;
    std::optional<FileVersion> version;
};

// Creates the destination's folder and writes `bytes` into a new staged file beside it, flushed.
// Failed: "Could not write <destination>: <OS error>", with no staged file left behind.
[[nodiscard]] std::expected<FlushedStagedFile, WriteFailed> stage_file(std::filesystem::path const& destination,
                                                               std::string_view bytes, FileOps& files = posix_file_ops());

// Creates the destination's folder, writes `bytes` into a new staged file, flushes it and moves it
// over the destination. A failure removes the staged file; waiting keeps it.
[[nodiscard]] WriteOutcome stage_and_replace(std::filesystem::path const& destination, std::string_view bytes,
                                             InUseCheck const& in_use, FileOps& files = posix_file_ops());

// Moves the flushed file `staged` over `name`, both in a folder held open (platform/open_folder.h),
// so that the file lands in that folder whatever its path leads to by now; `in_use` is asked
// right before the rename, only while something bears the name. Nothing is left behind: when the
// target is in use the staged file is deleted too, for writes into synced folders never wait.
[[nodiscard]] WriteOutcome replace_staged_in(OpenFolder const& folder, std::string const& staged,
                                             std::string const& name, InUseCheck const& in_use,
                                             FileOps& files = posix_file_ops());

// Moves the flushed file `staged` to `name`, both in a folder held open, only while nothing bears
// that name: a file that appeared there since the name was picked is never replaced. Failed:
// "Could not write <destination>: <OS error>" (EEXIST for such a file). Nothing is left behind.
[[nodiscard]] WriteOutcome place_staged_in(OpenFolder const& folder, std::string const& staged,
                                           std::string const& name, FileOps& files = posix_file_ops());

// A new waiting write: no attempts yet, first retry 5 s after `now`.
[[nodiscard]] PendingWrite new_pending_write(std::string adapter, PendingOperation operation,
                                             std::optional<Uuid> itemId, std::string sha256, std::string fileName,
                                             std::uint64_t sizeBytes, std::string message, UtcTime now);

// The wait after a failed retry, with `attempts` counted after the failure: 5 × 2^attempts s, at
// most 120 s.
[[nodiscard]] std::chrono::seconds pending_write_retry_delay(std::uint32_t attempts);

// Records new waiting writes in pending-writes.json; a new write for a target that already waits
// replaces the older entry (keeping its earlier `deferredAt`) at the end of the list. When they
// cannot be recorded, the staged files of the new writes are deleted: nothing would ever move
// them, and every sync would stage another copy. Call with sync_running held.
[[nodiscard]] std::expected<void, std::string> add_pending_writes(std::vector<PendingWrite> writes,
                                                                  FileOps& files = posix_file_ops());

// The outcome of one retry pass. Both lists have left the file.
struct PendingRetryReport {
    std::vector<PendingWrite> finished;  // took effect and were completed by their adapter
    std::vector<PendingWrite> lost;      // replacements whose staged file had disappeared
};

// The owner of a kind's waiting writes; the program looks the adapters up by kind.
using AdapterLookup = std::function<PendingWriteOwner const*(std::string_view kind)>;

// Tries every write that is due at `now` or whose target is among `changed_paths`; a failed try
// is rescheduled with the growing delay and its reason kept in `message`. Saves the writes that
// stay on every pass over a non-empty list. Call with sync_running held.
[[nodiscard]] std::expected<PendingRetryReport, std::string> retry_pending_writes(
    UtcTime now, std::set<std::filesystem::path> const& changed_paths,
    AdapterLookup const& find_adapter, FileOps& files = posix_file_ops());

}  // namespace zvn
