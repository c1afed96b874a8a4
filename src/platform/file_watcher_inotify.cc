// The file watcher on inotify. inotify watches one folder per watch descriptor, so a root is
// covered by one watch per folder of its tree; folders created or moved in later get theirs when
// their creation is read. A queue overflow loses events, so it walks every root again for folders
// it missed and reports every root for a rescan.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <system_error>

#include "base/path_compare.h"
#include "platform/file_watcher.h"
#include "platform/os_error.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// IN_MODIFY reports every block of a large write, so it only says "written" (WatchEventKind::Write)
// and is never acted on: the closing of the written file and the metadata changes say it once.
// It is watched for those who must know that a file changed although it is still held open.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems on which other computers (or a user-space server) change files without an event
// here: network file systems and FUSE.
constexpr std::array<std::uint32_t, 13> UnseenFileSystems = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x01021997,  // 9p
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x7461636F,  // OCFS2
    0x01161970,  // GFS2
    0x0BD00BD0,  // Lustre
};

bool on_unseen_file_system(fs::path const& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return true;
    return std::ranges::find(UnseenFileSystems, static_cast<std::uint32_t>(info.f_type)) != UnseenFileSystems.end();
}

class InotifyWatcher final : public FileWatcher {
public:
    explicit InotifyWatcher(int fd) : fd_(fd) {}
    ~InotifyWatcher() override { ::close(fd_); }
    InotifyWatcher(InotifyWatcher const&) = delete;
    InotifyWatcher& operator=(InotifyWatcher const&) = delete;

    std::expected<void, std::string> watch_recursive(fs::path const& root) override;
    bool is_watching(fs::path const& root) const override;
    bool fully_watched(fs::path const& root) const override;
    WatchMessage next(std::chrono::milliseconds timeout) override;

private:
    // Watches one folder; a folder that cannot be watched, whose changes may go unseen, or that
    // is already watched under another name (a root within a root, a link) is recorded as blind.
    [[nodiscard]] std::expected<int, std::string> add_watch(fs::path const& folder, bool follow_link);
    void add_watch_or_report(fs::path const& folder);
    void forget_blind(fs::path const& folder);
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
    // Folders (comparable paths) whose changes may raise no event; a root with one within it is
    // not fully watched.
    std::set<std::string> blind_;
    std::deque<WatchMessage> queue_;
};

std::expected<int, std::string> InotifyWatcher::add_watch(fs::path const& folder, bool follow_link) {
    auto const key = comparable_path(folder);
    auto const mask = follow_link ? WatchMask : (WatchMask | IN_DONT_FOLLOW);
    int const wd = ::inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd < 0) {
        int const error = errno;
        blind_.insert(key);
        return std::unexpected(os_error_text(error));
    }
    blind_.erase(key);
    // One folder, one descriptor: events come under the name it was watched by last.
    if (auto const known = folders_.find(wd); known != folders_.end() && comparable_path(known->second) != key) {
        blind_.insert(comparable_path(known->second));
        blind_.insert(key);
    }
    if (on_unseen_file_system(folder)) blind_.insert(key);
    folders_[wd] = folder;
    return wd;
}

// A folder that failed before is reported once, not at every new attempt.
void InotifyWatcher::add_watch_or_report(fs::path const& folder) {
    bool const known_blind = blind_.contains(comparable_path(folder));
    if (auto added = add_watch(folder, false); !added && !known_blind)
        queue_.push_back(WatchError{"Could not watch " + folder.string() + ": " + added.error()});
}

void InotifyWatcher::forget_blind(fs::path const& folder) {
    std::erase_if(blind_, [&](std::string const& key) { return path_is_within(key, folder); });
}

std::expected<void, std::string> InotifyWatcher::watch_recursive(fs::path const& root) {
    if (auto added = add_watch(root, true); !added)
        return std::unexpected("Could not watch " + root.string() + ": " + added.error());
    roots_[comparable_path(root)] = root;
    watch_tree(root, false);
    return {};
}

bool InotifyWatcher::is_watching(fs::path const& root) const { return roots_.contains(comparable_path(root)); }

bool InotifyWatcher::fully_watched(fs::path const& root) const {
    return is_watching(root) &&
           std::ranges::none_of(blind_, [&](std::string const& key) { return path_is_within(key, root); });
}

void InotifyWatcher::watch_tree(fs::path const& folder, bool report) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (report) queue(WatchEventKind::Create, it->path());
        std::error_code kind_error;
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
        add_watch_or_report(it->path());
    }
    // A listing that failed ends the walk: the folders not reached yet have no watch.
    if (error) blind_.insert(comparable_path(folder));
}

void InotifyWatcher::forget_tree(fs::path const& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (path_is_within(it->second, folder)) {
            forget_blind(it->second);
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
        forget_blind(dir);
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
            add_watch_or_report(path);
            watch_tree(path, true);
        }
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        if (is_dir && (event.mask & IN_MOVED_FROM)) forget_tree(path);
        if (is_dir) forget_blind(path);  // also folders that never got a watch
        queue(WatchEventKind::Remove, path);
    } else if (event.mask & (IN_CLOSE_WRITE | IN_ATTRIB)) {
        queue(WatchEventKind::Modify, path);
    } else if (event.mask & IN_MODIFY) {
        queue(WatchEventKind::Write, path);
    }
}

}  // namespace

std::expected<std::unique_ptr<FileWatcher>, std::string> make_inotify_file_watcher() {
    int const fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return std::make_unique<InotifyWatcher>(fd);
}

}  // namespace zvn
