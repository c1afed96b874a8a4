/*
 * Gives the passes of one graphics run their shared tools: name bookkeeping for the folder,
 * link-safe file access, saving the state, and the decision whether a failed request ends the run.
 * They share a GraphicsRun, whose notices, unflushed folders and failure counter build up between
 * calls. Errors go through graphics_busy_error, which either hands back a RunEnd for the caller to
 * stop on or records the failure and lets the run go on. Saving goes through save_run_state, which
 * settles folder entries before the state and notices after it.
 */
#include "graphics/graphics_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/relative_path.h"
#include "base/utf8.h"
#include "config/config_changes.h"
#include "deferred/pending_writes.h"
#include "graphics/graphics_scan.h"
#include "logging/logging.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

constexpr std::string_view RunTarget = "zvn_desktop_lib::graphics";
constexpr std::string_view BusyNotice = "Zelvane is busy. Graphics will finish syncing shortly.";
// The third transient failure in a row ends the run: the service or the network is down, and
// every further graphic would only add the same error.
constexpr std::uint32_t MostTransientFailures = 3;

// Erases through an iterator because erasing by value would drop every equal entry. Two claims
// such as "A.png" and "a.png" share one lowered form, and releasing one must leave the other
// standing.
void erase_one(std::unordered_multiset<std::string>& set, std::string const& value) {
    auto const found = set.find(value);
    if (found != set.end()) set.erase(found);
}

}  // namespace

void PathClaims::add(std::string const& path) {
    exact_.insert(path);
    lowered_.insert(lower_case(path));
}

void PathClaims::remove(std::string const& path) {
    erase_one(exact_, path);
    erase_one(lowered_, lower_case(path));
}

bool PathClaims::holds_ignoring_case(std::string const& path) const { return lowered_.contains(lower_case(path)); }

// The entry is created before the folder is opened, so a folder that cannot be opened counts as
// empty and is not tried again in this run. The returned reference stays valid when later folders
// join the map.
std::unordered_set<std::string>& FolderNames::listed(std::string const& folder) {
    auto [entry, inserted] = names_.try_emplace(folder);
    if (!inserted) return entry->second;
    auto opened = open_folder_below(root_, folder);
    if (!opened) return entry->second;
    // The listing takes the descriptor over.
    int const fd = ::fcntl(opened->fd(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        // Without a DIR to own it, the duplicate must be closed here; otherwise closedir does
        // that.
        if (fd >= 0) ::close(fd);
        return entry->second;
    }
    while (auto const* found = ::readdir(dir)) {
        std::string_view const name(found->d_name);
        if (name != "." && name != "..") entry->second.insert(lower_case(name));
    }
    ::closedir(dir);
    return entry->second;
}

// For "Art/Logo.PNG" this looks for "logo.png" in the names of "Art". The folder part keeps its
// case, and a path without a folder is looked up in the root.
bool FolderNames::taken(std::string const& relative_path) {
    auto const folder = relative_folder(relative_path).value_or("");
    return listed(std::string(folder)).contains(lower_case(relative_file_name(relative_path)));
}

void FolderNames::add(std::string const& relative_path) {
    auto const folder = relative_folder(relative_path).value_or("");
    // Going through listed() reads the folder first, so a first add does not leave the set with
    // the new name alone.
    listed(std::string(folder)).insert(lower_case(relative_file_name(relative_path)));
}

std::expected<void, std::string> save_run_state(GraphicsRun& run, GraphicsState const& state) {
    flush_graphic_folders(run);
    if (auto saved = save_graphics_state(state); !saved) return saved;
    if (run.notices.empty() || !state.deviceId) return {};
    if (auto recorded = record_recent_problems(*state.deviceId, ProblemList::Graphics, run.notices, run.clock.now_utc());
        !recorded) {
        // Kept for the next save; the end of a successful run records them too.
        log_warn(RunTarget, "Could not record the graphics notices: {}", recorded.error());
        // The state itself is already saved, so the caller sees success.
        return {};
    }
    // Cleared only once recorded, so that a later save does not record them twice.
    run.notices.clear();
    return {};
}

std::expected<std::string, std::string> read_graphic(GraphicsRun const& run, std::string_view relative) {
    auto folder = open_folder_below(run.root, relative_folder(relative).value_or(""));
    if (!folder) return std::unexpected(std::move(folder.error()));
    return read_whole_file_at(folder->fd(), std::string(relative_file_name(relative)), MostGraphicBytes);
}

std::expected<struct stat, int> stat_graphic(GraphicsRun const& run, std::string_view relative) {
    // Folder by folder, so that the error tells a missing folder (not found) from a link where a
    // folder should be (ELOOP), which says nothing about the file.
    int dir = ::fcntl(run.root.fd(), F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return std::unexpected(errno);
    // Holds one descriptor at a time: for "a/b/c.png" it opens "a", then "b" from it, and then
    // stats "c.png" inside "b".
    for (std::size_t start = 0;;) {
        auto const slash = relative.find('/', start);
        std::string const name(relative.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) {
            struct stat info {};
            int const result = ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
            // Kept before close, which may overwrite errno.
            int const error = errno;
            ::close(dir);
            if (result != 0) return std::unexpected(error);
            return info;
        }
        int const child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int const error = errno;
        ::close(dir);
        if (child < 0) return std::unexpected(error);
        dir = child;
        start = slash + 1;
    }
}

void record_graphic_error(GraphicsRun& run, FontOperation operation, std::string_view path, std::string message) {
    // The summary is built before the message is moved into the entry, and each new error replaces
    // it.
    run.outcome.summary = std::string(path) + ": " + message;
    run.outcome.errors.push_back(FontError{
        .operation = operation,
        .fileName = std::string(relative_file_name(path)),
        .message = std::move(message),
        .occurredAt = run.clock.now_utc(),
    });
    ++run.outcome.report.failed;
}

std::optional<RunEnd> graphics_busy_error(GraphicsRun& run, ServiceError error, FontOperation operation,
                                          std::string_view path) {
    // Checked first, so these errors reach the cycle whole and are neither counted nor recorded
    // against the graphic.
    if (error.origin == ErrorOrigin::response && (error.httpStatus == 401 || error.code == "sync_paused"))
        return RunEnd{std::move(error)};
    if (is_rate_limited(error)) return RunEnd{RunStopped{std::string(BusyNotice)}};
    if (error.origin == ErrorOrigin::transient) {
        // The first two failures in a row are recorded below; the third returns here and leaves
        // its message only in the notice.
        if (++run.transientFailures >= MostTransientFailures) return RunEnd{RunStopped{std::move(error.message)}};
    } else {
        // Any other error breaks the row: transient, transient, not found, transient leaves the
        // count at 1.
        run.transientFailures = 0;
    }
    record_graphic_error(run, operation, path, std::move(error.message));
    return std::nullopt;
}

void flush_graphic_folders(GraphicsRun& run) {
    for (auto const& folder : run.unflushedFolders)
        if (auto flushed = run.files.fsync_dir(folder); !flushed)
            log_warn(RunTarget, "Could not flush {}: {}", path_display_text(folder), flushed.error().text());
    // Folders that failed to flush are dropped too, so they are not tried again at the next save.
    run.unflushedFolders.clear();
}

}  // namespace zvn
