// The file watcher on inotify. inotify watches one folder per watch descriptor, so a root is
// covered by one watch per folder of its tree; folders created or moved in later get theirs when
// their creation is read. A queue overflow loses events, so it walks every root again for folders
// it missed and reports every root for a rescan.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <system_error>

#include "platform/file_watcher.h"
#include "platform/os_error.h"
#include "sync/path_compare.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// IN_MODIFY would report every block of a large write; the closing of a written file and the
// metadata changes say the same once.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatcher final : public FileWatcher {
public:
    explicit InotifyWatcher(int fd) : fd_(fd) {}
    ~InotifyWatcher() override { ::close(fd_); }
    InotifyWatcher(InotifyWatcher const&) = delete;
    InotifyWatcher& operator=(InotifyWatcher const&) = delete;

    std::expected<void, std::string> watch_recursive(fs::path const& root) override;
    bool is_watching(fs::path const& root) const override;
    WatchMessage next(std::chrono::milliseconds timeout) override;

private:
    [[nodiscard]] std::expected<int, std::string> add_watch(fs::path const& folder, bool follow_link);
    // Watches the folders below `folder`; with `report`, also queues a creation for each entry
    // found, since files written into a new folder before its watch existed raise no event.
    void watch_tree(fs::path const& folder, bool report);
    void forget_tree(fs::path const& folder);
    void read_events();
    void handle_event(inotify_event const& event);
    void queue(WatchEventKind kind, fs::path path) { queue_.push_back(WatchNotification{kind, {std::move(path)}, false}); }

    int fd_;
    std::map<int, fs::path> folders_;  // watch descriptor -> folder
    std::map<std::string, fs::path> roots_;  // comparable path -> root as given
    std::deque<WatchMessage> queue_;
};

std::expected<int, std::string> InotifyWatcher::add_watch(fs::path const& folder, bool follow_link) {
    auto const mask = follow_link ? WatchMask : (WatchMask | IN_DONT_FOLLOW);
    int const wd = ::inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd < 0) return std::unexpected(os_error_text(errno));
    folders_[wd] = folder;
    return wd;
}

std::expected<void, std::string> InotifyWatcher::watch_recursive(fs::path const& root) {
    if (auto added = add_watch(root, true); !added)
        return std::unexpected("Could not watch " + root.string() + ": " + added.error());
    roots_[comparable_path(root)] = root;
    watch_tree(root, false);
    return {};
}

bool InotifyWatcher::is_watching(fs::path const& root) const { return roots_.contains(comparable_path(root)); }

void InotifyWatcher::watch_tree(fs::path const& folder, bool report) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (report) queue(WatchEventKind::Create, it->path());
        std::error_code kind_error;
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
        if (auto added = add_watch(it->path(), false); !added)
            queue_.push_back(WatchError{"Could not watch " + it->path().string() + ": " + added.error()});
    }
}

void InotifyWatcher::forget_tree(fs::path const& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (path_is_within(it->second, folder)) {
            ::inotify_rm_watch(fd_, it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

WatchMessage InotifyWatcher::next(std::chrono::milliseconds timeout) {
    if (queue_.empty()) {
        pollfd ready{fd_, POLLIN, 0};
        int const count = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30)));
        if (count < 0 && errno != EINTR) return WatchError{"Could not wait for file changes: " + os_error_text(errno)};
        if (count <= 0) return WatchTimeout{};
        read_events();
    }
    if (queue_.empty()) return WatchTimeout{};
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

void InotifyWatcher::read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        auto const length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) queue_.push_back(WatchError{"Could not read file changes: " + os_error_text(errno)});
            return;
        }
        for (char const* at = buffer; at < buffer + length;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            handle_event(*event);
            at += sizeof(inotify_event) + event->len;
        }
    }
}

void InotifyWatcher::handle_event(inotify_event const& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Folders created while events were lost raised no creation we read: walk every tree again
        // so they get their watches (a folder watched already keeps its descriptor).
        WatchNotification rescan{WatchEventKind::Rescan, {}, true};
        for (auto const& [key, root] : roots_) {
            watch_tree(root, false);
            rescan.paths.push_back(root);
        }
        queue_.push_back(std::move(rescan));
        return;
    }
    auto const folder = folders_.find(event.wd);
    if (folder == folders_.end()) return;  // a watch already forgotten
    auto const dir = folder->second;

    if (event.mask & IN_IGNORED) {  // the folder is gone, or its watch was removed
        folders_.erase(folder);
        if (roots_.erase(comparable_path(dir)) > 0) queue(WatchEventKind::Remove, dir);
        return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Only a root matters here: a subfolder's removal was reported by its parent. A root moved
        // away keeps its watch under the old name, so drop it to be watched again where it was.
        if (roots_.erase(comparable_path(dir)) > 0) {
            forget_tree(dir);
            queue(WatchEventKind::Remove, dir);
        }
        return;
    }
    if (event.len == 0) return;
    auto const path = dir / event.name;
    bool const is_dir = (event.mask & IN_ISDIR) != 0;

    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        queue(WatchEventKind::Create, path);
        if (is_dir) {
            if (auto added = add_watch(path, false); !added)
                queue_.push_back(WatchError{"Could not watch " + path.string() + ": " + added.error()});
            watch_tree(path, true);
        }
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        if (is_dir && (event.mask & IN_MOVED_FROM)) forget_tree(path);
        queue(WatchEventKind::Remove, path);
    } else if (event.mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
        queue(WatchEventKind::Modify, path);
    }
}

}  // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> make_inotify_file_watcher() {
    int const fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return std::make_unique<InotifyWatcher>(fd);
}

}  // namespace zvn
