#include "graphics/graphics_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/relative_path.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "base/work_pool.h"
#include "deferred/replace.h"
#include "graphics/graphic_hash_cache.h"
#include "platform/file_ops.h"
#include "platform/file_version.h"
#include "platform/folder_journal.h"
#include "platform/os_error.h"
#include "platform/open_folder.h"
#include "platform/own_changes.h"
#include "platform/read_file.h"
#include "platform/walked_files.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> file_reads{0};

struct Candidate {
    std::uint32_t folder = 0;  // index into the walk's folders
    std::string relativePath;
    std::string path;
    FileVersion version;
    std::optional<std::string> sha256;
};

struct Walk {
    std::vector<Candidate> candidates;
    std::vector<std::string> prefixes;  // each folder's path relative to the graphics folder
    std::vector<std::string> tooLarge;
    std::vector<std::string> tooDeep;
    WalkedFiles walked;
    std::vector<UnlistedFolder> unlisted;
    std::vector<std::string> staged;  // relative paths of files a write of this program staged and never put in place
};

// A scan with what the next one needs to know whether it still holds.
struct Scanned {
    GraphicsScan scan;
    WalkedFiles walked;
    std::vector<std::string> staged;
    bool unread = false;  // a file could not be read: the next scan tries it again
};

std::atomic<std::uint64_t> walks{0};

// A file whose name makes it a graphic, met by the listing: its folder (an index into the
// listing's folders) and, once stated, what `lstat` said of it. Small, as thousands are made per
// walk: its relative path is made from its folder's only once it is a candidate.
struct Found {
    std::uint32_t folder = 0;
    bool stated = false;
    bool plain = false;  // a plain file, not a link or anything else
    std::string name;
    FileVersion version;
};

// Every folder and graphic file in walk order: depth first, each folder in the order the file
// system lists it, a subfolder's files where the subfolder stands in its parent's listing.
struct Listing {
    std::vector<fs::path> folders;
    std::vector<std::string> prefixes;  // each folder's path relative to the walk's root
    std::vector<Found> files;
    std::vector<std::string> tooDeep;  // relative paths of folders not entered
    std::vector<UnlistedFolder> unlisted;
    std::vector<std::string> staged;
};

// A folder that could not be opened or listed. One that is gone (or is no folder any more) since
// its parent was listed simply is not there.
void note_unlisted(Listing& listing, std::string const& relative, int error) {
    if (is_not_found_error(error) || error == ELOOP) return;
    listing.unlisted.push_back(UnlistedFolder{relative, os_error_text(error)});
}

bool ends_in_svg(std::string_view name) {
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || name.size() - dot != 4) return false;
    std::string extension(name.substr(dot + 1));
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == "svg";
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void record_stat(Found& file, struct stat const& info) {
    file.stated = true;
    file.plain = S_ISREG(info.st_mode);
    file.version = file_version(info);
}

// One folder being listed: its listing, its place among the listing's folders, and how long the
// walk's path and relative path are at it.
struct Level {
    DIR* dir = nullptr;
    std::size_t folder = 0;
    std::size_t path_size = 0;
    std::size_t prefix_size = 0;
};

void append_name(std::string& path, char separator, std::string_view name) {
    if (!path.empty() && !path.ends_with(separator)) path += separator;
    path += name;
}

// Lists the folder open at `fd` (taken over and closed) and, as they are met, its subfolders, depth
// first down to MostFolderDepth: one path for the whole walk and one descriptor per level. Only
// names are read here, with the type the listing gives: files are stated later, on the pool.
// Symbolic links are never followed below the graphics folder itself.
void list_tree(int fd, fs::path const& root, Listing& listing) {
    std::string path = root.native();
    std::string prefix;
    std::vector<Level> levels;
    auto const enter = [&](int folder_fd) {
        DIR* dir = ::fdopendir(folder_fd);
        if (dir == nullptr) {
            note_unlisted(listing, prefix, errno);
            ::close(folder_fd);
            return;
        }
        levels.push_back(Level{dir, listing.folders.size(), path.size(), prefix.size()});
        listing.folders.emplace_back(path);
        listing.prefixes.push_back(prefix);
    };
    enter(fd);
    while (!levels.empty()) {
        auto const level = levels.back();
        path.resize(level.path_size);
        prefix.resize(level.prefix_size);
        auto const* entry = ::readdir(level.dir);
        if (entry == nullptr) {
            ::closedir(level.dir);
            levels.pop_back();
            continue;
        }
        std::string_view const name(entry->d_name);
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && is_staged_file_name(name)) {
            auto staged = prefix;
            append_name(staged, '/', name);
            listing.staged.push_back(std::move(staged));
        }
        if (name.starts_with('.') || !is_valid_utf8(name)) continue;
        struct stat info {};
        bool stated = false;
        auto type = entry->d_type;
        if (type == DT_UNKNOWN) {  // file systems that do not tell the type in the listing
            if (::fstatat(::dirfd(level.dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            stated = true;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            append_name(prefix, '/', name);
            if (levels.size() > MostFolderDepth) {
                listing.tooDeep.push_back(prefix);
                continue;
            }
            int const child =
                ::openat(::dirfd(level.dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                note_unlisted(listing, prefix, errno);
                continue;
            }
            append_name(path, '/', name);
            enter(child);
        } else if (type == DT_REG && ends_in_svg(name) && !is_ignored_name(name)) {
            auto& file = listing.files.emplace_back();
            file.folder = static_cast<std::uint32_t>(level.folder);
            file.name = name;
            if (stated) record_stat(file, info);
        }
    }
}

// Files per task of the pool that states them: enough to pay for opening their folder again.
constexpr std::size_t FilesPerTask = 128;
// Files per task of the pool that reads them: reading, not opening the folder, is their cost.
constexpr std::size_t ReadsPerTask = 16;

struct Task {
    std::size_t first;
    std::size_t last;
};

// Runs of at most `most` consecutive entries of one folder.
template <class Entry>
std::vector<Task> folder_runs(std::vector<Entry> const& entries, std::size_t most, auto folder_of) {
    std::vector<Task> tasks;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (tasks.empty() || tasks.back().last - tasks.back().first == most ||
            folder_of(entries[tasks.back().first]) != folder_of(entries[i])) {
            tasks.push_back(Task{i, i});
        }
        tasks.back().last = i + 1;
    }
    return tasks;
}

// One `lstat` per file, relative to its folder, on the shared pool (system calls dominate a walk
// of thousands of files); each task takes a run of files of one folder, reached again from the
// graphics folder the run opened, and every result lands in the file's own place, so the order
// stays the walk's.
void state_files(OpenFolder const& root, Listing& listing) {
    auto const tasks = folder_runs(listing.files, FilesPerTask, [](Found const& file) { return file.folder; });
    for_each_on_pool(tasks.size(), default_pool_threads(), [&](std::size_t, std::size_t index) {
        auto const task = tasks[index];
        auto const folder = open_folder_below(root, listing.prefixes[listing.files[task.first].folder]);
        if (!folder) return;  // gone since it was listed: its files are left out
        for (auto i = task.first; i < task.last; ++i) {
            auto& file = listing.files[i];
            struct stat info {};
            if (!file.stated && ::fstatat(folder->fd(), file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                record_stat(file, info);
        }
    });
}

// Walks the folder the run opened, whatever its path leads to meanwhile: a drive pulled or a
// folder replaced after the open is never walked in its place.
Walk walk_graphics_folder(OpenFolder const& root) {
    Listing listing;
    int const fd = ::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) {
        list_tree(fd, root.path(), listing);
    } else {
        note_unlisted(listing, "", errno);
    }
    state_files(root, listing);
    walks.fetch_add(1, std::memory_order_relaxed);
    Walk walk;
    walk.tooDeep = std::move(listing.tooDeep);
    walk.unlisted = std::move(listing.unlisted);
    walk.walked.files.reserve(listing.files.size());
    walk.candidates.reserve(listing.files.size());
    walk.staged = std::move(listing.staged);
    for (auto& file : listing.files) {
        if (file.stated && file.plain && file.version.size > 0) {
            auto relative = listing.prefixes[file.folder];
            append_name(relative, '/', file.name);
            if (static_cast<std::uint64_t>(file.version.size) > MostGraphicBytes) {
                walk.tooLarge.push_back(std::move(relative));
            } else {
                auto path = listing.folders[file.folder].native();
                append_name(path, '/', file.name);
                walk.candidates.push_back(
                    Candidate{file.folder, std::move(relative), std::move(path), file.version, std::nullopt});
            }
        }
        walk.walked.files.push_back(
            WalkedFile{file.folder, std::move(file.name), file.stated ? std::optional(file.version) : std::nullopt});
    }
    walk.walked.folders = std::move(listing.folders);
    walk.prefixes = std::move(listing.prefixes);
    return walk;
}

// Reads and hashes the files the cache could not answer for, on the shared pool, each in its
// folder reached from the graphics folder the run opened: each thread holds one file at a time, at
// most MostGraphicBytes. A file that cannot be read keeps no key and is left out of the scan.
void hash_files(OpenFolder const& root, std::vector<std::string> const& prefixes,
                std::vector<Candidate*> const& pending) {
    auto const tasks = folder_runs(pending, ReadsPerTask, [](Candidate const* c) { return c->folder; });
    for_each_on_pool(tasks.size(), default_pool_threads(), [&](std::size_t, std::size_t index) {
        auto const task = tasks[index];
        auto const folder = open_folder_below(root, prefixes[pending[task.first]->folder]);
        if (!folder) return;
        for (auto i = task.first; i < task.last; ++i) {
            auto* candidate = pending[i];
            auto bytes = read_whole_file_at(folder->fd(), std::string(relative_file_name(candidate->relativePath)),
                                            MostGraphicBytes);
            file_reads.fetch_add(1, std::memory_order_relaxed);
            if (bytes) candidate->sha256 = sha256_hex(*bytes);
        }
    });
}

Scanned scan_folder(OpenFolder const& root) {
    auto const& folder = root.path();
    auto const started = now_ns();
    auto walk = walk_graphics_folder(root);

    std::vector<Candidate*> pending;
    for (auto& candidate : walk.candidates) {
        candidate.sha256 = cached_graphic_hash(candidate.path, candidate.version);
        if (!candidate.sha256) pending.push_back(&candidate);
    }
    hash_files(root, walk.prefixes, pending);
    for (auto const* candidate : pending) {
        if (candidate->sha256)
            remember_graphic_hash(candidate->path, candidate->version, started, *candidate->sha256);
    }

    Scanned scanned;
    auto& scan = scanned.scan;
    scanned.walked = std::move(walk.walked);
    scanned.staged = std::move(walk.staged);
    scan.tooLarge = std::move(walk.tooLarge);
    scan.tooDeep = std::move(walk.tooDeep);
    scan.unlisted = std::move(walk.unlisted);
    scanned.unread = !scan.unlisted.empty();
    scan.files.reserve(walk.candidates.size());
    for (auto& candidate : walk.candidates) {
        if (!candidate.sha256) {
            scanned.unread = true;
            continue;
        }
        auto const size = static_cast<std::uint64_t>(candidate.version.size);
        scan.files.push_back(ScannedGraphic{std::move(candidate.relativePath), std::move(candidate.path),
                                            std::move(*candidate.sha256), size});
    }
    std::vector<std::string_view> seen;
    seen.reserve(scan.files.size());
    for (auto const& file : scan.files) seen.push_back(file.path);
    auto below = folder.string();
    if (!below.ends_with('/')) below += '/';
    forget_unseen_graphic_hashes(below, seen);
    return scanned;
}

// The last scan of a sync run, with the folder journal's mark taken before its walk.
struct KeptScan {
    std::string folder;
    std::uint64_t mark = 0;
    std::shared_ptr<GraphicsScan const> scan;
    WalkedFiles walked;
};

struct Kept {
    std::mutex mutex;
    std::optional<KeptScan> last;
};

Kept& kept() {
    static Kept instance;
    return instance;
}

// What a sync run killed before its rename left behind. Only a sync run removes them: while it
// runs no other write of this program is staged in the graphics folder, and graphics never wait.
void remove_leftovers(OpenFolder const& root, std::vector<std::string> const& staged) {
    for (auto const& relative : staged) {
        auto const folder = open_folder_below(root, relative_folder(relative).value_or(""));
        if (!folder) continue;
        std::string const name(relative_file_name(relative));
        struct stat info {};
        if (::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            (void)::unlinkat(folder->fd(), name.c_str(), 0);
    }
}

std::shared_ptr<GraphicsScan const> kept_scan(fs::path const& folder, std::uint64_t mark) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    if (!k.last || k.last->folder != folder.native() || k.last->mark != mark) return nullptr;
    // What the watcher cannot see: writes through other names of a file, made outside the folder
    // (also through names made after the walk), and writes through a shared mapping.
    if (!walked_files_unchanged(k.last->walked)) return nullptr;
    return k.last->scan;
}

void keep_scan(std::optional<KeptScan> scan) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    k.last = std::move(scan);
}

}  // namespace

GraphicsScan scan_graphics_folder(fs::path const& folder) {
    auto root = open_folder(folder);
    if (!root) {
        GraphicsScan scan;
        if (!is_not_found_error(root.error().code)) scan.unlisted.push_back(UnlistedFolder{"", root.error().text()});
        return scan;
    }
    return std::move(scan_folder(*root).scan);
}

std::shared_ptr<GraphicsScan const> scan_graphics_folder_while_unchanged(OpenFolder const& root) {
    auto const& folder = root.path();
    // Taken before the walk: a change while walking gives the folder a new generation.
    auto const mark = settled_generation(folder);
    if (mark)
        if (auto scan = kept_scan(folder, *mark)) return scan;
    auto scanned = scan_folder(root);
    remove_leftovers(root, scanned.staged);
    auto scan = std::make_shared<GraphicsScan const>(std::move(scanned.scan));
    if (mark && !scanned.unread) {
        keep_scan(KeptScan{folder.native(), *mark, scan, std::move(scanned.walked)});
    } else {
        keep_scan(std::nullopt);
    }
    return scan;
}

void forget_kept_graphics_scan() { keep_scan(std::nullopt); }

std::uint64_t graphics_folder_walks() { return walks.load(std::memory_order_relaxed); }

std::uint64_t graphic_file_reads() { return file_reads.load(std::memory_order_relaxed); }

}  // namespace zvn
