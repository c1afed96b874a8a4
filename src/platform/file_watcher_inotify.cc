// The file watcher on inotify. inotify watches one folder per watch descriptor, so a root is
// covered by one watch per folder of its tree; folders created or moved in later get theirs when
// their creation is read. Events can be lost: a queue overflow, a folder whose watch ended without
// its removal (a file system unmounted below a root), a mount placed over a folder (which raises
// no event at all: the mount table is watched for that). Each walks the root again for folders it
// missed and reports the root for a rescan.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "base/path_compare.h"
#include "platform/file_watcher.h"
#include "platform/mount_table.h"
#include "platform/os_error.h"
#include "platform/walked_files.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// IN_MODIFY reports every block of a large write, so it only says "written" (WatchEventKind::Write)
// and is never acted on: the closing of the written file and the metadata changes say it once.
// It is watched for those who must know that a file changed although it is still held open.
constexpr std::uint32_t WatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose every change is made through this kernel, so raises an event here. On any
// other (network and cluster file systems, FUSE, a virtual machine's shared folder, overlayfs whose
// lower layers change unseen) changes can come from elsewhere: their folders are walked every time.
constexpr std::array<std::uint32_t, 16> WatchedFileSystems = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // F2FS
    0x4D44,      // FAT (vfat, msdos)
    0x2011BAB0,  // exFAT
    0x7366746E,  // NTFS (ntfs3)
    0x5346544E,  // NTFS (ntfs)
    0x2FC12FC1,  // ZFS
    0x3153464A,  // JFS
    0x52654973,  // ReiserFS
    0x482B,      // HFS+
    0x3434,      // NILFS2
    0xCA451A4E,  // bcachefs
};

bool on_watched_file_system(fs::path const& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return false;
    return std::ranges::find(WatchedFileSystems, static_cast<std::uint32_t>(info.f_type)) != WatchedFileSystems.end();
}

// A watched root: the path it was given, which events and callers use, and the real path it led
// to when it was watched. The mount table lists mount points by their real paths: a root reached
// through a link (a linked Documents folder) is compared with them by the real one.
struct Root {
    fs::path path;
    std::string real;  // comparable
};

Root root_of(fs::path const& path) {
    std::error_code error;
    auto const real = fs::canonical(path, error);
    return Root{path, comparable_path(error ? path : real)};
}

class InotifyWatcher final : public FileWatcher {
public:
    InotifyWatcher(int fd, int wake_fd, int mounts_fd) : fd_(fd), wake_fd_(wake_fd), mounts_fd_(mounts_fd) {
        if (mounts_fd_ >= 0) mounts_ = read_mount_table(mounts_fd_);
    }
    ~InotifyWatcher() override {
        ::close(fd_);
        ::close(wake_fd_);
        if (mounts_fd_ >= 0) ::close(mounts_fd_);
    }
    InotifyWatcher(InotifyWatcher const&) = delete;
    InotifyWatcher& operator=(InotifyWatcher const&) = delete;

    std::expected<void, std::string> watch_recursive(fs::path const& root) override;
    bool is_watching(fs::path const& root) const override;
    bool fully_watched(fs::path const& root) const override;
    WatchMessage next(std::chrono::milliseconds timeout) override;
    void wake() override;

private:
    // Watches one folder; a folder that cannot be watched, whose changes may go unseen, or that
    // is already watched under another name (a root within a root, a link) is recorded as blind.
    [[nodiscard]] std::expected<int, std::string> add_watch(fs::path const& folder, bool follow_link);
    void add_watch_or_report(fs::path const& folder);
    void report_once(fs::path const& folder, std::string const& message);
    void forget_blind(fs::path const& folder);
    // How many folders `folder` lies below the root it is in.
    [[nodiscard]] std::size_t depth_below_root(fs::path const& folder) const;
    // Watches the folders below `folder`; with `report`, also queues a creation for each entry
    // found, since files written into a new folder before its watch existed raise no event.
    void watch_tree(fs::path const& folder, bool report);
    void forget_tree(fs::path const& folder);
    // Events under `folder` may have been lost: every root it lies in is reported for a rescan and,
    // once the events at hand are read, walked again for its folders (a pulled drive ends the watch
    // of each of its folders: one walk for all).
    void lose_events_under(fs::path const& folder);
    void rewalk_lost_roots();
    void read_events();
    [[nodiscard]] bool mount_table_changed(bool reported) const;
    void read_mount_changes();
    void handle_event(inotify_event const& event);
    void queue(WatchEventKind kind, fs::path path) { queue_.push_back(WatchNotification{kind, {std::move(path)}, false}); }

    int fd_;
    int wake_fd_;    // an eventfd: readable once another thread called wake()
    int mounts_fd_;  // /proc/self/mountinfo: reports a change of the mount table; -1 when it cannot be read
    MountTable mounts_;
    std::map<int, fs::path> folders_;  // watch descriptor -> folder
    std::map<std::string, Root> roots_;  // comparable path as given -> root
    // Folders (comparable paths) whose changes may raise no event; a root with one within it is
    // not fully watched.
    std::set<std::string> blind_;
    std::set<std::string> reported_;  // blind folders already reported, so each is reported once
    std::set<int> removed_;           // watches of folders removed: their end loses nothing
    std::set<std::string> rewalk_;    // roots that lost events in this read of events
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
    reported_.erase(key);
    // One folder, one descriptor: events come under the name it was watched by last.
    if (auto const known = folders_.find(wd); known != folders_.end() && comparable_path(known->second) != key) {
        blind_.insert(comparable_path(known->second));
        blind_.insert(key);
    }
    if (!on_watched_file_system(folder)) blind_.insert(key);
    folders_[wd] = folder;
    return wd;
}

void InotifyWatcher::report_once(fs::path const& folder, std::string const& message) {
    if (reported_.insert(comparable_path(folder)).second) queue_.push_back(WatchError{message});
}

void InotifyWatcher::add_watch_or_report(fs::path const& folder) {
    if (auto added = add_watch(folder, false); !added)
        report_once(folder, "Could not watch " + folder.string() + ": " + added.error());
}

void InotifyWatcher::forget_blind(fs::path const& folder) {
    std::erase_if(blind_, [&](std::string const& key) { return path_is_within(key, folder); });
}

std::expected<void, std::string> InotifyWatcher::watch_recursive(fs::path const& root) {
    // The walk below finds again every folder that cannot be watched; folders that are gone
    // since they were found blind must not keep the root from counting as fully watched.
    forget_blind(root);
    if (auto added = add_watch(root, true); !added)
        return std::unexpected("Could not watch " + root.string() + ": " + added.error());
    roots_[comparable_path(root)] = root_of(root);
    watch_tree(root, false);
    return {};
}

bool InotifyWatcher::is_watching(fs::path const& root) const { return roots_.contains(comparable_path(root)); }

bool InotifyWatcher::fully_watched(fs::path const& root) const {
    // Without the mount table, a mount placed over a folder would go unseen.
    return mounts_fd_ >= 0 && is_watching(root) &&
           std::ranges::none_of(blind_, [&](std::string const& key) { return path_is_within(key, root); });
}

std::size_t InotifyWatcher::depth_below_root(fs::path const& folder) const {
    fs::path const folder_key = comparable_path(folder);
    for (auto const& [key, root] : roots_) {
        if (!path_is_within(folder_key, key)) continue;
        fs::path const root_key = key;
        auto const root_parts = std::distance(root_key.begin(), root_key.end());
        return static_cast<std::size_t>(std::distance(folder_key.begin(), folder_key.end()) - root_parts);
    }
    return 0;
}

void InotifyWatcher::watch_tree(fs::path const& folder, bool report) {
    auto const base = depth_below_root(folder);
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (report) queue(WatchEventKind::Create, it->path());
        std::error_code kind_error;
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
        if (base + static_cast<std::size_t>(it.depth()) + 1 > MostFolderDepth) {
            // Deeper trees are cut, as the walks cut them: held whole they cost memory level by level.
            it.disable_recursion_pending();
            blind_.insert(comparable_path(it->path()));
            report_once(it->path(), "Could not watch " + it->path().string() + ": more than " +
                                        std::to_string(MostFolderDepth) + " folders deep.");
            continue;
        }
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
            removed_.erase(it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatcher::lose_events_under(fs::path const& folder) {
    for (auto const& [key, root] : roots_) {
        if (!path_is_within(folder, key)) continue;
        // In order, before any event read after it (a barrier among them vouches for all before
        // it), and once per read: the first says it for the rest.
        if (rewalk_.insert(key).second) queue_.push_back(WatchNotification{WatchEventKind::Rescan, {root.path}, true});
    }
}

void InotifyWatcher::rewalk_lost_roots() {
    for (auto const& key : rewalk_) {
        auto const root = roots_.find(key);
        if (root == roots_.end()) continue;
        auto const path = root->second.path;
        (void)watch_recursive(path);  // also forgets lost folders that are gone for good
    }
    rewalk_.clear();
}

WatchMessage InotifyWatcher::next(std::chrono::milliseconds timeout) {
    if (queue_.empty()) {
        // The mount table reports a change as an exceptional condition (POLLPRI), once.
        std::array<pollfd, 3> ready{{{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {mounts_fd_, POLLPRI, 0}}};
        auto const count = ::poll(ready.data(), mounts_fd_ >= 0 ? 3 : 2,
                                  static_cast<int>(std::min<std::int64_t>(timeout.count(), 1 << 30)));
        if (count < 0 && errno != EINTR) return WatchError{"Could not wait for file changes: " + os_error_text(errno)};
        if (count <= 0) return WatchTimeout{};
        if (ready[1].revents != 0) {
            std::uint64_t wakes = 0;
            (void)!::read(wake_fd_, &wakes, sizeof wakes);
        }
        if (ready[0].revents != 0) read_events();
        // Asked again after the events were read: a mount made before any of them is in the table
        // by now, and its rescan goes before them (a barrier among them vouches for all before it).
        if (mount_table_changed(ready[2].revents != 0)) read_mount_changes();
    }
    if (queue_.empty()) return WatchTimeout{};
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

void InotifyWatcher::wake() {
    std::uint64_t const one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

bool InotifyWatcher::mount_table_changed(bool reported) const {
    if (mounts_fd_ < 0) return false;
    if (reported) return true;
    pollfd ready{mounts_fd_, POLLPRI, 0};
    return ::poll(&ready, 1, 0) > 0 && ready.revents != 0;
}

void InotifyWatcher::read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        auto const length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) queue_.push_back(WatchError{"Could not read file changes: " + os_error_text(errno)});
            break;
        }
        for (char const* at = buffer; at < buffer + length;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            handle_event(*event);
            at += sizeof(inotify_event) + event->len;
        }
    }
    rewalk_lost_roots();
}

// A mount placed or removed at or below a root, or above it: the root's folders may be other
// folders now, their changes unseen. The root is watched again from scratch.
void InotifyWatcher::read_mount_changes() {
    auto now = read_mount_table(mounts_fd_);
    std::vector<Mount> changed;
    std::ranges::set_symmetric_difference(mounts_, now, std::back_inserter(changed));
    mounts_ = std::move(now);
    std::vector<fs::path> affected;
    for (auto const& [key, root] : roots_)
        if (std::ranges::any_of(changed, [&](auto const& mount) {
                return path_is_within(mount.point, root.real) || path_is_within(root.real, mount.point);
            }))
            affected.push_back(root.path);
    if (affected.empty()) return;
    WatchNotification rescan{WatchEventKind::Rescan, {}, true};
    for (auto const& root : affected) {
        forget_tree(root);
        roots_.erase(comparable_path(root));
        // When it cannot be watched now (gone with the drive), the next roots check takes it up.
        (void)watch_recursive(root);
        rescan.paths.push_back(root);
    }
    queue_.push_front(std::move(rescan));
}

void InotifyWatcher::handle_event(inotify_event const& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        // Folders created while events were lost raised no creation we read: walk every tree again
        // so they get their watches (a folder watched already keeps its descriptor).
        WatchNotification rescan{WatchEventKind::Rescan, {}, true};
        for (auto const& [key, root] : roots_) {
            watch_tree(root.path, false);
            rescan.paths.push_back(root.path);
        }
        queue_.push_back(std::move(rescan));
        return;
    }
    auto const folder = folders_.find(event.wd);
    if (folder == folders_.end()) return;  // a watch already forgotten
    auto const dir = folder->second;

    if (event.mask & IN_IGNORED) {  // the folder is gone, or its watch ended
        // Not removed and not forgotten here: its file system was unmounted (IN_UNMOUNT came
        // first), or the watch ended for a reason of the kernel's. Whatever happened there since
        // is unseen, and the folder must be watched again.
        bool const lost = removed_.erase(event.wd) == 0;
        folders_.erase(folder);
        forget_blind(dir);
        if (roots_.erase(comparable_path(dir)) > 0) queue(WatchEventKind::Remove, dir);
        if (lost) {
            blind_.insert(comparable_path(dir));
            lose_events_under(dir);
        }
        return;
    }
    if (event.mask & IN_UNMOUNT) return;  // its IN_IGNORED follows
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (event.mask & IN_DELETE_SELF) removed_.insert(event.wd);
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
            if (depth_below_root(path) > MostFolderDepth) {
                blind_.insert(comparable_path(path));
                report_once(path, "Could not watch " + path.string() + ": more than " +
                                      std::to_string(MostFolderDepth) + " folders deep.");
                return;
            }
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
    int const wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        auto const error = errno;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    // Without it the watcher still works; no root counts as fully watched.
    int const mounts = open_mount_table();
    return std::make_unique<InotifyWatcher>(fd, wake_fd, mounts);
}

}  // namespace zvn
