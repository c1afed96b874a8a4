/*
 * Carries out replacements and removals of files, and keeps those that must wait for a later
 * retry. New content goes into a staged file beside its destination, is flushed, and is then
 * renamed over it; the outcome is done, waiting or failed, and it decides what becomes of the
 * staged file. add_pending_writes merges waiting writes into the stored list by target, and
 * retry_pending_writes runs the due ones again, with a delay that grows after failures up to a
 * limit. Both load the list, change it in memory and save it whole, so two such calls must not
 * overlap.
 */
#include "deferred/replace.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/path_compare.h"
#include "base/utf8.h"
#include "logging/logging.h"
#include "platform/file_version.h"
#include "platform/own_changes.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ReplaceTarget = "zvn_desktop_lib::deferred";
constexpr auto FirstRetryDelay = std::chrono::seconds{5};
constexpr auto LongestRetryDelay = std::chrono::seconds{120};

// stat follows symbolic links, so a link whose target is gone gives false, as does a path inside a
// folder that may not be searched.
bool metadata_readable(fs::path const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A target that cannot be looked at counts as not in use, so the operation goes ahead and reports
// its own error. `in_use` may be empty and is tested before the call, since calling an empty
// std::function throws.
bool target_in_use(fs::path const& target, InUseCheck const& in_use, FileOps& files) {
    if (!metadata_readable(target)) return false;
    return files.is_in_use(target) || (in_use && in_use(target));
}

std::optional<fs::path> staged_path(PendingWrite const& write) {
    if (auto const* replace = std::get_if<ReplaceOperation>(&write.operation)) return replace->staged;
    return std::nullopt;
}

// For cleanup, where a failed deletion must not hide the result that the caller is about to
// return.
void delete_quietly(fs::path const& file, FileOps& files) { (void)files.remove(file); }

// Writes all of `bytes` into the new staged file open at `fd`, flushes and closes it; answers its
// version after the flush, when it can be read. A staged file that may not be on disk must not
// replace the user's file: after a crash the rename could survive while the bytes did not.
FileResult<std::optional<FileVersion>> fill_staged(int fd, std::string_view bytes, FileOps& files) {
    auto written = files.write_all(fd, bytes);
    if (written) written = files.fsync(fd);
    if (!written) {
        (void)files.close(fd);
        return std::unexpected(written.error());
    }
    std::optional<FileVersion> version;
    // Taken from the open descriptor, so it describes the file just written whatever happens to
    // its name. A failed fstat leaves the version empty and does not fail the write.
    if (struct stat info {}; ::fstat(fd, &info) == 0) version = file_version(info);
    // A failed close counts as a failed write, because some file systems report a write error no
    // earlier than this.
    if (auto closed = files.close(fd); !closed) return std::unexpected(closed.error());
    return version;
}

// Runs the write's operation with the adapter's own in-use check (none without an adapter).
WriteOutcome carry_out(PendingWrite const& write, PendingWriteOwner const* adapter, FileOps& files) {
    // Stays empty without an adapter. The lambda holds the bare pointer, which is enough because
    // the check is used within this call.
    InUseCheck in_use;
    if (adapter) in_use = [adapter](fs::path const& path) { return adapter->is_path_in_use(path); };
    if (auto const* replace = std::get_if<ReplaceOperation>(&write.operation)) {
        return replace_or_wait(replace->staged, replace->destination, in_use, files);
    }
    return remove_or_wait(std::get<RemoveOperation>(write.operation).path, in_use, files);
}

// The count goes up before the delay is computed, so the first failure of a new write (0 to 1)
// waits 10 seconds. At its maximum the count stays put; wrapping to 0 would restart the short
// delays.
void record_failed_attempt(PendingWrite& write, UtcTime now, std::string message) {
    if (write.attempts < std::numeric_limits<std::uint32_t>::max()) ++write.attempts;
    write.nextAttemptAt = now + pending_write_retry_delay(write.attempts);
    write.message = std::move(message);
}

}  // namespace

std::string waiting_for_close_message(fs::path const& path) {
    fs::path name = path.filename();
    // A path that ends in a slash has an empty filename, so the whole path is shown in that case.
    return fmt::format("Waiting for {} to be closed.", path_display_text(name.empty() ? path : name));
}

// For "Foo.ttf" the result looks like ".Foo.ttf.zvn-1a2b3c4d.tmp". The pattern must stay in step
// with is_staged_file_name, or the cleanup no longer finds the leftovers.
std::string staged_file_name(fs::path const& destination) {
    std::string name = destination.filename().string();
    if (name.empty() || !is_valid_utf8(name)) name = "file";
    // Linux refuses names over 255 bytes (NAME_MAX), and a target may already be that long: cut
    // the copied name, on a character boundary, so that the staged name fits.
    constexpr std::size_t MaxNameBytes = 255;
    // The sample stands for everything added around the name: 18 bytes, which leaves 237 for the
    // name itself.
    constexpr std::size_t AddedBytes = std::string_view{"..zvn-12345678.tmp"}.size();
    if (name.size() > MaxNameBytes - AddedBytes) {
        // The loop steps back while the first byte to be dropped continues a character. With a
        // three-byte character at 235 to 237, the cut moves from 237 to 235 and the whole
        // character goes.
        std::size_t cut = MaxNameBytes - AddedBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
        name.resize(cut);
    }
    return fmt::format(".{}.zvn-{}.tmp", name, to_string(new_uuid_v4()).substr(0, 8));
}

// Matches from the end of the name, so an original name that itself contains the mark is still
// recognized. Upper-case hex digits are refused.
bool is_staged_file_name(std::string_view name) {
    constexpr std::string_view Tail = ".tmp";
    constexpr std::string_view Mark = ".zvn-";
    constexpr std::size_t HexDigits = 8;
    if (!name.starts_with('.') || !name.ends_with(Tail)) return false;
    name.remove_suffix(Tail.size());
    // After the tail is removed at least 15 bytes must remain: the dot, one byte of name, the 5 of
    // the mark and the 8 digits, as in ".a.zvn-0123abcd". The subtractions below rely on this to
    // stay within the name.
    if (name.size() < 1 + 1 + Mark.size() + HexDigits) return false;
    auto const hex = name.substr(name.size() - HexDigits);
    if (!std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    return name.substr(name.size() - HexDigits - Mark.size(), Mark.size()) == Mark;
}

// Deletes staged files in `folder` and up to `depth` levels below it; 0 means this folder alone.
// Paths in `keep` must be in the form comparable_path gives, and should name the staged files that
// waiting writes still need.
void remove_staged_leftovers(OpenFolder const& folder, unsigned depth, FileOps& files,
                             std::set<std::string> const& keep) {
    // fdopendir takes over the descriptor and closedir closes it, so it gets a duplicate and the
    // folder's own descriptor stays open.
    int const fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    // Names are collected first and acted on after the listing is closed, because deleting entries
    // during readdir leaves open which ones it still reports.
    std::vector<std::string> leftovers;
    std::vector<std::string> folders;
    while (auto const* entry = ::readdir(dir)) {
        std::string_view const name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat info {};
        // Links are not followed, so a symbolic link is neither deleted as a staged file nor
        // entered as a folder. An entry that has vanished since it was listed is skipped.
        if (::fstatat(folder.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode) && is_staged_file_name(name) &&
            (keep.empty() || !keep.contains(comparable_path(folder.path() / name))))
            leftovers.emplace_back(name);
        // The test for depth > 0 also keeps the unsigned `depth - 1` in the recursion from
        // wrapping around.
        if (S_ISDIR(info.st_mode) && depth > 0) folders.emplace_back(name);
    }
    ::closedir(dir);
    for (auto const& name : leftovers) (void)files.remove_at(folder.fd(), name);
    for (auto const& name : folders)
        if (auto below = open_folder_below(folder, name)) remove_staged_leftovers(*below, depth - 1, files, keep);
}

// Leaves the staged file in place when it waits or fails; the caller decides whether to keep or
// delete it.
WriteOutcome replace_or_wait(fs::path const& staged, fs::path const& destination, InUseCheck const& in_use,
                             FileOps& files) {
    if (target_in_use(destination, in_use, files)) return WriteWaiting{waiting_for_close_message(destination), {}};
    // Marked before the rename, so that the mark is already there when the change becomes visible
    // to others.
    mark_own_change(destination);
    auto renamed = files.rename(staged, destination);
    if (renamed) return WriteDone{};
    // The file may have been opened after the check above, so the rename's own error can still
    // mean waiting.
    if (is_in_use_error(renamed.error().code)) return WriteWaiting{waiting_for_close_message(destination), {}};
    return WriteFailed{
        fmt::format("Could not replace {}: {}", path_display_text(destination), renamed.error().text())};
}

WriteOutcome remove_or_wait(fs::path const& path, InUseCheck const& in_use, FileOps& files) {
    if (target_in_use(path, in_use, files)) return WriteWaiting{waiting_for_close_message(path), {}};
    mark_own_change(path);
    auto removed = files.remove(path);
    if (removed) return WriteDone{.removed = true, .staged = {}};
    int code = removed.error().code;
    // A file that is already gone is the wanted result, not a failure; `removed = false` tells the
    // caller that this call did not delete it.
    if (is_not_found_error(code)) return WriteDone{.removed = false, .staged = {}};
    if (is_in_use_error(code)) return WriteWaiting{waiting_for_close_message(path), {}};
    return WriteFailed{fmt::format("Could not remove {}: {}", path_display_text(path), removed.error().text())};
}

WriteOutcome place_or_wait(fs::path const& staged, fs::path const& destination, InUseCheck const& in_use,
                           FileOps& files) {
    if (target_in_use(destination, in_use, files)) return WriteWaiting{waiting_for_close_message(destination), {}};
    mark_own_change(destination);
    auto moved = files.rename_no_replace(staged, destination);
    // EINVAL is what Linux answers when the file system does not support a rename that refuses to
    // replace. The plain rename used then does replace a file at the destination.
    if (!moved && moved.error().code == EINVAL) moved = files.rename(staged, destination);
    if (moved) return WriteDone{};
    if (is_in_use_error(moved.error().code)) return WriteWaiting{waiting_for_close_message(destination), {}};
    return WriteFailed{fmt::format("Could not replace {}: {}", path_display_text(destination), moved.error().text())};
}

std::expected<FlushedStagedFile, WriteFailed> stage_file(fs::path const& destination, std::string_view bytes, FileOps& files) {
    fs::path folder = destination.parent_path();
    if (!folder.empty()) {
        // User folders keep the user's usual permissions, unlike the private data folder.
        if (auto made = files.create_directories(folder, 0777); !made)
            return std::unexpected(WriteFailed{made.error().text()});
    }
    // Staged in the destination's own folder, because a rename works within one file system and
    // cannot carry a file across two.
    fs::path staged = folder / staged_file_name(destination);
    auto write_failed = [&](OsError const& error) {
        delete_quietly(staged, files);
        return std::unexpected(
            WriteFailed{fmt::format("Could not write {}: {}", path_display_text(destination), error.text())});
    };
    auto fd = files.create_exclusive(staged, 0666);
    if (!fd) return write_failed(fd.error());
    auto filled = fill_staged(*fd, bytes, files);
    if (!filled) return write_failed(filled.error());
    return FlushedStagedFile{std::move(staged), *filled};
}

// After success the staged file has become the destination and its version is handed on. When
// waiting, its path goes to the caller, who must record it in a waiting write or delete it. After
// a failure it is deleted here.
WriteOutcome stage_and_replace(fs::path const& destination, std::string_view bytes, InUseCheck const& in_use,
                               FileOps& files) {
    auto staged = stage_file(destination, bytes, files);
    if (!staged) return std::move(staged.error());
    auto outcome = replace_or_wait(staged->path, destination, in_use, files);
    if (auto* done = std::get_if<WriteDone>(&outcome)) {
        done->staged = staged->version;
    } else if (auto* waiting = std::get_if<WriteWaiting>(&outcome)) {
        waiting->staged = staged->path;
    } else {
        delete_quietly(staged->path, files);
    }
    return outcome;
}

// Takes names within an open folder, and the rename goes through the folder's descriptor, so it
// reaches the same folder even if its path has changed meanwhile. Unlike stage_and_replace, a
// waiting outcome keeps no staged file: the caller has to stage the content again for the next
// attempt.
WriteOutcome replace_staged_in(OpenFolder const& folder, std::string const& staged, std::string const& name,
                               InUseCheck const& in_use, FileOps& files) {
    auto const destination = folder.path() / name;
    auto const drop_staged = [&] { (void)files.remove_at(folder.fd(), staged); };
    if (folder.has(name) && (files.is_in_use(destination) || (in_use && in_use(destination)))) {
        drop_staged();
        return WriteWaiting{waiting_for_close_message(destination), {}};
    }
    mark_own_change(destination);
    auto renamed = files.rename_at(folder.fd(), staged, folder.fd(), name);
    if (renamed) return WriteDone{};
    drop_staged();
    if (is_in_use_error(renamed.error().code)) return WriteWaiting{waiting_for_close_message(destination), {}};
    return WriteFailed{
        fmt::format("Could not replace {}: {}", path_display_text(destination), renamed.error().text())};
}

// Has no in-use check of its own, so waiting can come just from the move's error. The staged file
// is removed whenever the move does not succeed.
WriteOutcome place_staged_in(OpenFolder const& folder, std::string const& staged, std::string const& name,
                             FileOps& files) {
    auto const destination = folder.path() / name;
    mark_own_change(destination);
    auto moved = move_without_replacing_at(files, folder.fd(), staged, folder.fd(), name);
    if (moved) return WriteDone{};
    (void)files.remove_at(folder.fd(), staged);
    if (is_in_use_error(moved.error().code)) return WriteWaiting{waiting_for_close_message(destination), {}};
    return WriteFailed{fmt::format("Could not write {}: {}", path_display_text(destination), moved.error().text())};
}

// A new entry starts with no failed attempts and is due 5 seconds after `now`, the same delay that
// pending_write_retry_delay gives for 0 attempts.
PendingWrite new_pending_write(std::string adapter, PendingOperation operation, std::optional<Uuid> itemId,
                               std::string sha256, std::string fileName, std::uint64_t sizeBytes, std::string message,
                               UtcTime now) {
    return PendingWrite{
        .adapter = std::move(adapter),
        .operation = std::move(operation),
        .itemId = itemId,
        .sha256 = std::move(sha256),
        .fileName = std::move(fileName),
        .sizeBytes = sizeBytes,
        .attempts = 0,
        .deferredAt = now,
        .nextAttemptAt = now + FirstRetryDelay,
        .message = std::move(message),
    };
}

// Doubles from 5 seconds: 0 to 4 attempts give 5, 10, 20, 40 and 80; 5 would give 160 and is held
// at 120. Limiting the shift to 16 keeps it defined for very large counts, far past the point
// where the result stops changing.
std::chrono::seconds pending_write_retry_delay(std::uint32_t attempts) {
    auto doubling = std::chrono::seconds{5LL << std::min<std::uint32_t>(attempts, 16)};
    return std::min(doubling, LongestRetryDelay);
}

// Takes over the staged files of `writes`: on success the stored list refers to them, and on
// failure those the stored list does not name are deleted here.
std::expected<void, std::string> add_pending_writes(std::vector<PendingWrite> writes, FileOps& files) {
    if (writes.empty()) return {};
    // Staged files that nothing will move once this call gives up.
    auto discard_new_staged = [&](std::vector<PendingWrite> const& kept) {
        for (auto const& write : writes) {
            auto staged = staged_path(write);
            if (!staged) continue;
            bool still_listed = std::ranges::any_of(kept, [&](PendingWrite const& old) {
                auto old_staged = staged_path(old);
                return old_staged && comparable_path(*old_staged) == comparable_path(*staged);
            });
            if (!still_listed) delete_quietly(*staged, files);
        }
    };

    auto list = load_pending_writes();
    if (!list) {
        discard_new_staged({});
        return std::unexpected(list.error());
    }
    // A copy of what the file on disk still says; it is needed when the save fails, after `list`
    // has been changed.
    std::vector<PendingWrite> const before = *list;
    std::vector<fs::path> replaced_staged;
    for (auto const& write : writes) {
        log_info(ReplaceTarget, "A file is in use; waiting to write {} ({}).", write.fileName, write.adapter);
        auto target = comparable_path(pending_write_target(write));
        // The search also sees entries added earlier in this loop, so two new writes to one target
        // end as one entry, the later one.
        auto older = std::ranges::find_if(
            *list, [&](PendingWrite const& old) { return comparable_path(pending_write_target(old)) == target; });
        PendingWrite added = write;
        if (older != list->end()) {
            // The newer write takes over the content and the retry state, but the earlier start is
            // kept, so the shown waiting time does not jump back.
            added.deferredAt = std::min(older->deferredAt, write.deferredAt);
            auto old_staged = staged_path(*older);
            auto new_staged = staged_path(write);
            // The same staged file may be recorded a second time; deleting it as replaced would
            // take away the content of the new entry.
            bool same_file = old_staged && new_staged && comparable_path(*old_staged) == comparable_path(*new_staged);
            if (old_staged && !same_file) replaced_staged.push_back(*old_staged);
            list->erase(older);
        }
        list->push_back(std::move(added));
    }
    if (auto saved = save_pending_writes(*list); !saved) {
        // The file still lists the older entries, so their staged files stay.
        discard_new_staged(before);
        return std::unexpected(saved.error());
    }
    // Deleted after the save, because until then the file on disk still names them, and a crash in
    // between would leave an entry without its content.
    for (auto const& staged : replaced_staged) delete_quietly(staged, files);
    return {};
}

// Each entry ends in one of three places: `finished`, `lost`, or `staying`, which becomes the new
// file and keeps the order of the old one. Failures of single writes are recorded in their
// entries; an error is returned when the list cannot be loaded or saved.
std::expected<PendingRetryReport, std::string> retry_pending_writes(UtcTime now,
                                                                    std::set<fs::path> const& changed_paths,
                                                                    AdapterLookup const& find_adapter,
                                                                    FileOps& files) {
    auto list = load_pending_writes();
    if (!list) return std::unexpected(list.error());
    PendingRetryReport report;
    if (list->empty()) return report;

    std::set<std::string> changed;
    for (auto const& path : changed_paths) changed.insert(comparable_path(path));

    std::vector<PendingWrite> staying;
    for (auto& write : *list) {
        // A change reported for the target makes the write due at once, since the program that
        // held the file may have let go of it.
        bool due = write.nextAttemptAt <= now || changed.contains(comparable_path(pending_write_target(write)));
        if (!due) {
            staying.push_back(std::move(write));
            continue;
        }
        // Without a matching adapter the write is still carried out, with neither the adapter's
        // in-use check nor its completion step.
        PendingWriteOwner const* adapter = find_adapter ? find_adapter(write.adapter) : nullptr;
        // Without its staged file a replacement has no content left to move, so it leaves the list
        // and is reported instead of being tried forever.
        if (auto staged = staged_path(write); staged && !metadata_readable(*staged)) {
            report.lost.push_back(std::move(write));
            continue;
        }
        auto outcome = carry_out(write, adapter, files);
        if (std::holds_alternative<WriteDone>(outcome)) {
            auto completed = adapter ? adapter->complete_deferred(write) : std::expected<void, std::string>{};
            if (completed) {
                report.finished.push_back(std::move(write));
                continue;
            }
            record_failed_attempt(write, now, completed.error());
        } else if (auto const* waiting = std::get_if<WriteWaiting>(&outcome)) {
            record_failed_attempt(write, now, waiting->message);
        } else {
            record_failed_attempt(write, now, std::get<WriteFailed>(outcome).message);
        }
        staying.push_back(std::move(write));
    }
    // Written once after the pass, also when no write was due. An empty list has returned earlier
    // and writes nothing.
    if (auto saved = save_pending_writes(staying); !saved) return std::unexpected(saved.error());
    return report;
}

}  // namespace zvn
