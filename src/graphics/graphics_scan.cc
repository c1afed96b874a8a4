#include "graphics/graphics_scan.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>

#include "base/utf8.h"
#include "base/work_pool.h"
#include "fonts/content_key.h"
#include "graphics/graphic_hash_cache.h"
#include "platform/read_file.h"
#include "sync/own_changes.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> file_reads{0};

struct Candidate {
    std::string relativePath;
    fs::path path;
    FileStamp stamp;
    std::optional<std::string> sha256;
};

struct Walk {
    std::vector<Candidate> candidates;
    std::vector<std::string> tooLarge;
};

bool has_svg_extension(std::string const& name) {
    auto const dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) return false;
    auto extension = name.substr(dot + 1);
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == "svg";
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file's stamp when it is still a plain file; symbolic links are never followed.
std::optional<FileStamp> plain_file_stamp(fs::path const& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    auto const modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return FileStamp{static_cast<std::uint64_t>(info.st_size), modified};
}

void consider_file(fs::path const& path, std::string relative, std::string const& name, Walk& walk) {
    if (!has_svg_extension(name) || is_ignored_file_name(path)) return;
    auto const stamp = plain_file_stamp(path);
    if (!stamp || stamp->size == 0) return;
    if (stamp->size > MostGraphicBytes) {
        walk.tooLarge.push_back(std::move(relative));
        return;
    }
    walk.candidates.push_back(Candidate{std::move(relative), path, *stamp, std::nullopt});
}

// Depth first, each folder in the order the file system lists it.
void walk_folder(fs::path const& folder, std::string const& prefix, Walk& walk) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto const name = it->path().filename().string();
        if (!is_valid_utf8(name) || name.starts_with('.')) continue;
        auto relative = prefix.empty() ? name : prefix + "/" + name;
        std::error_code type_error;
        auto const status = it->symlink_status(type_error);
        if (type_error) continue;
        if (fs::is_directory(status)) {
            walk_folder(it->path(), relative, walk);
        } else if (fs::is_regular_file(status)) {
            consider_file(it->path(), std::move(relative), name, walk);
        }
    }
}

// Reads and hashes the files the cache could not answer for, on the shared pool: each thread
// holds one file at a time, at most MostGraphicBytes. A file that cannot be read keeps no key and
// is left out of the scan.
void hash_files(std::vector<Candidate*> const& pending) {
    for_each_on_pool(pending.size(), default_pool_threads(), [&](std::size_t, std::size_t index) {
        auto* candidate = pending[index];
        auto bytes = read_whole_file(candidate->path, MostGraphicBytes);
        file_reads.fetch_add(1, std::memory_order_relaxed);
        if (bytes) candidate->sha256 = sha256_hex(*bytes);
    });
}

}  // namespace

GraphicsScan scan_graphics_folder(fs::path const& folder) {
    auto const started = now_ns();
    Walk walk;
    walk_folder(folder, "", walk);

    std::vector<Candidate*> pending;
    for (auto& candidate : walk.candidates) {
        candidate.sha256 = cached_graphic_hash(candidate.path.string(), candidate.stamp);
        if (!candidate.sha256) pending.push_back(&candidate);
    }
    hash_files(pending);

    GraphicsScan scan;
    scan.tooLarge = std::move(walk.tooLarge);
    std::set<std::string> seen;
    for (auto& candidate : walk.candidates) {
        if (!candidate.sha256) continue;
        auto key = candidate.path.string();
        remember_graphic_hash(key, candidate.stamp, started, *candidate.sha256);
        seen.insert(std::move(key));
        scan.files.push_back(ScannedGraphic{std::move(candidate.relativePath), std::move(candidate.path),
                                            std::move(*candidate.sha256)});
    }
    auto root = folder.string();
    if (!root.ends_with('/')) root += '/';
    forget_unseen_graphic_hashes(root, seen);
    return scan;
}

std::uint64_t graphic_file_reads() { return file_reads.load(std::memory_order_relaxed); }

}  // namespace zvn
