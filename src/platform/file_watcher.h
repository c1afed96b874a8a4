#pragma once

// File-system change notifications for folder trees. A watched root covers the folder and every
// folder below it, also folders created later. Used from one thread (the file-watcher thread).

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zvn {

enum class WatchEventKind {
    Access,  // a file was only read or opened: nothing changed
    Create,  // created, or moved in
    Modify,  // content or attributes changed
    Write,   // content written to a file perhaps still open: a change, not yet one to act on
    Remove,  // deleted, or moved away
    Rescan,  // notifications were lost; the paths are the roots to look at again
};

struct WatchNotification {
    WatchEventKind kind = WatchEventKind::Modify;
    std::vector<std::filesystem::path> paths;
    // The watcher lost notifications (its queue overflowed, a folder's watch ended unasked, the
    // mount table changed at or below a root): whatever lies under `paths` may have changed.
    bool rescan = false;
};

// A problem of the watcher that does not end it (for example a subfolder that could not be
// watched).
struct WatchError {
    std::string message;
};
struct WatchTimeout {};
// The watcher has ended; nothing more will come.
struct WatchClosed {};

using WatchMessage = std::variant<WatchNotification, WatchError, WatchTimeout, WatchClosed>;

class FileWatcher {
public:
    virtual ~FileWatcher() = default;

    // Watches `root` and all its subfolders. Fails when the root cannot be watched.
    [[nodiscard]] virtual std::expected<void, std::string> watch_recursive(std::filesystem::path const& root) = 0;
    // Whether `root` is still watched: a root that was deleted or moved away no longer is, so it
    // can be watched again once it exists again.
    [[nodiscard]] virtual bool is_watching(std::filesystem::path const& root) const = 0;
    // Whether every change under `root` raises a notification: the root is watched, every folder
    // below it got its watch (within the depth a walk goes), each lies on a local file system
    // whose every change is made through this kernel, no folder is watched under two names, and
    // the mount table is watched (a mount placed over a folder raises no event in it).
    [[nodiscard]] virtual bool fully_watched(std::filesystem::path const&) const { return false; }
    // The next message, waiting at most `timeout` for it.
    [[nodiscard]] virtual WatchMessage next(std::chrono::milliseconds timeout) = 0;
    // The one member other threads may call: the next() that waits now, or else the next one,
    // returns a WatchTimeout at once.
    virtual void wake() = 0;
};

// The Linux watcher on inotify, or the reason it cannot be created (for example the per-user
// limit of inotify instances).
[[nodiscard]] std::expected<std::unique_ptr<FileWatcher>, std::string> make_inotify_file_watcher();

}  // namespace zvn
