// The journal is process-wide state fed by the file-watcher thread. The barrier: inotify queues
// one instance's events in order, so once the thread has read the creation of a file made by the
// caller, it has read every event queued before it.

#include "platform/folder_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/path_compare.h"
#include "platform/private_folder.h"
#include "platform/single_instance.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for a watcher thread busy with a batch of changes; a barrier that times out only
// costs a walk.
constexpr auto BarrierWait = 2000ms;

struct RootState {
    std::uint64_t generation = 0;
    bool full = false;
    // The folder the root named when it became fully watched: a parent moved away or a link
    // changed leaves the watch on the old folder without an event.
    dev_t device = 0;
    ino_t inode = 0;
};

struct Journal {
    std::mutex mutex;
    std::condition_variable acknowledged;
    JournalFeed const* feed = nullptr;
    std::thread::id feed_thread;
    fs::path barrier_folder;
    bool barrier_watched = false;
    std::uint64_t barriers_sent = 0;
    std::uint64_t barriers_read = 0;
    std::uint64_t generations = 0;  // handed out in this process, so never one twice
    std::map<std::string, RootState> roots;  // comparable path -> state
};

Journal& journal() {
    static Journal instance;
    return instance;
}

// One barrier at a time: each waits for its own file, numbered in order.
std::mutex& barrier_mutex() {
    static std::mutex instance;
    return instance;
}

constexpr std::string_view BarrierName = ".zvn-barrier-";

std::string barrier_prefix() { return std::string(BarrierName) + std::to_string(::getpid()) + "-"; }

// Any process's barrier file (they may share the folder).
bool is_barrier_file(fs::path const& path) { return path.filename().native().starts_with(BarrierName); }

// The number of one of this process's barrier files; recognized by name wherever it is reported
// (a barrier folder inside a watched root is reported under the root's name).
std::optional<std::uint64_t> barrier_number(fs::path const& path) {
    static std::string const prefix = barrier_prefix();
    auto const name = path.filename().native();
    if (!name.starts_with(prefix)) return std::nullopt;
    std::uint64_t number = 0;
    auto const* const begin = name.data() + prefix.size();
    auto const* const end = name.data() + name.size();
    auto const [at, error] = std::from_chars(begin, end, number);
    if (error != std::errc{} || at != end || begin == end) return std::nullopt;
    return number;
}

std::optional<std::pair<dev_t, ino_t>> identity(fs::path const& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

bool create_barrier_file(fs::path const& path) {
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, PrivateFileMode);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

std::optional<std::uint64_t> settled_generation(fs::path const& root) { return settled_generation(root, BarrierWait); }

std::optional<std::uint64_t> settled_generation(fs::path const& root, std::chrono::milliseconds wait) {
    auto& j = journal();
    auto const key = comparable_path(root);
    std::lock_guard barrier(barrier_mutex());
    fs::path file;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(j.mutex);
        // The watcher thread cannot wait for itself.
        if (!j.feed || !j.barrier_watched || std::this_thread::get_id() == j.feed_thread) return std::nullopt;
        auto const state = j.roots.find(key);
        if (state == j.roots.end() || !state->second.full) return std::nullopt;
        number = ++j.barriers_sent;
        file = j.barrier_folder / (barrier_prefix() + std::to_string(number));
    }
    if (!create_barrier_file(file)) return std::nullopt;
    std::unique_lock lock(j.mutex);
    bool const read = j.acknowledged.wait_for(lock, wait, [&] { return !j.feed || j.barriers_read >= number; });
    lock.unlock();
    ::unlink(file.c_str());
    if (!read) return std::nullopt;

    auto const now = identity(root);
    lock.lock();
    if (!j.feed) return std::nullopt;
    auto const state = j.roots.find(key);
    if (state == j.roots.end() || !state->second.full) return std::nullopt;
    if (!now || now->first != state->second.device || now->second != state->second.inode) return std::nullopt;
    return state->second.generation;
}

void renew_generations() {
    auto& j = journal();
    std::lock_guard lock(j.mutex);
    for (auto& [key, state] : j.roots) state.generation = ++j.generations;
}

std::expected<fs::path, std::string> default_barrier_folder() {
    auto dir = instance_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / "watch-barrier";
}

JournalFeed::JournalFeed(FileWatcher& watcher, fs::path barrier_folder)
    : watcher_(watcher), barrier_folder_(std::move(barrier_folder)) {}

std::expected<std::unique_ptr<JournalFeed>, std::string> JournalFeed::attach(FileWatcher& watcher,
                                                                             fs::path const& barrier_folder) {
    if (auto made = make_private_folder(barrier_folder); !made)
        return std::unexpected("Could not create " + barrier_folder.string() + ": " + made.error());
    if (auto watched = watcher.watch_recursive(barrier_folder); !watched) return std::unexpected(watched.error());
    std::unique_ptr<JournalFeed> feed(new JournalFeed(watcher, barrier_folder));
    auto& j = journal();
    std::lock_guard lock(j.mutex);
    // A new watcher knows nothing of what its predecessor saw: every root starts again.
    j.roots.clear();
    j.feed = feed.get();
    j.feed_thread = std::this_thread::get_id();
    j.barrier_folder = barrier_folder;
    j.barrier_watched = true;
    return feed;
}

JournalFeed::~JournalFeed() {
    auto& j = journal();
    {
        std::lock_guard lock(j.mutex);
        if (j.feed != this) return;
        j.feed = nullptr;
        j.roots.clear();
    }
    j.acknowledged.notify_all();
}

bool JournalFeed::record(WatchMessage const& message) {
    auto& j = journal();
    bool acknowledged = false;
    bool only_barriers = false;
    {
        std::lock_guard lock(j.mutex);
        if (j.feed != this) return false;
        auto const bump = [&](RootState& state) { state.generation = ++j.generations; };
        if (std::holds_alternative<WatchClosed>(message)) {
            for (auto& [key, state] : j.roots) state.full = false;
        } else if (auto const* note = std::get_if<WatchNotification>(&message)) {
            if (note->kind == WatchEventKind::Access && !note->rescan) return false;
            only_barriers = !note->rescan && !note->paths.empty();
            // Lost events: anything anywhere may have changed, the root's folder too (a mount
            // placed over it, which the watcher has watched again by now).
            if (note->rescan)
                for (auto& [key, state] : j.roots) {
                    bump(state);
                    if (auto const id = identity(key)) {
                        state.device = id->first;
                        state.inode = id->second;
                    }
                }
            for (auto const& path : note->paths) {
                if (auto const number = barrier_number(path)) {
                    j.barriers_read = std::max(j.barriers_read, *number);
                    acknowledged = true;
                }
                if (!is_barrier_file(path)) only_barriers = false;
                for (auto& [key, state] : j.roots)
                    if (path_is_within(path, key)) bump(state);
            }
        }
    }
    if (acknowledged) j.acknowledged.notify_all();
    return only_barriers;
}

void JournalFeed::rewatch_barrier_folder() {
    if (watcher_.is_watching(barrier_folder_)) return;
    if (!make_private_folder(barrier_folder_)) return;
    (void)watcher_.watch_recursive(barrier_folder_);
}

void JournalFeed::update_roots(std::span<fs::path const> roots) {
    rewatch_barrier_folder();
    bool const barrier_watched = watcher_.is_watching(barrier_folder_);
    std::map<std::string, RootState> updated;
    std::vector<std::pair<std::string, bool>> now;
    for (auto const& root : roots) now.emplace_back(comparable_path(root), watcher_.fully_watched(root));

    auto& j = journal();
    std::lock_guard lock(j.mutex);
    if (j.feed != this) return;
    j.barrier_watched = barrier_watched;
    for (auto const& [key, full] : now) {
        auto state = j.roots.contains(key) ? j.roots[key] : RootState{};
        if (full && !state.full) {
            // Changes may have gone unseen until now.
            auto const id = identity(key);
            if (id) {
                state = RootState{++j.generations, true, id->first, id->second};
            } else {
                state.full = false;
            }
        } else if (!full && state.full) {
            state.full = false;
            state.generation = ++j.generations;
        }
        updated[key] = state;
    }
    j.roots = std::move(updated);
}

}  // namespace zvn
