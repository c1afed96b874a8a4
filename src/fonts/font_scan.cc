#include "fonts/font_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/path_compare.h"
#include "base/utf8.h"
#include "base/work_pool.h"
#include "config/config_store.h"
#include "config/folders.h"
#include "logging/logging.h"
#include "platform/file_version.h"
#include "platform/folder_journal.h"
#include "platform/walked_files.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ScanTarget = "zvn_desktop_lib::fonts";

std::atomic<std::uint64_t> walks{0};

// A font file the walk keeps: described by the cache, or to be described (only then is its path
// made).
struct Found {
    std::shared_ptr<DescribedFont const> described;
    FontFile file;
    bool managed = false;
};

struct Walk {
    bool include_managed = true;
    std::unordered_set<std::string> managed;  // comparable paths
    std::unordered_set<std::string> seen;
    std::vector<Found> found;
    // Every font file met, with its metadata as the walk read it (following links, as the reading
    // does): the watcher does not see what lies behind a link, nor a write through another name
    // of a file made outside the folder, nor one through a shared mapping.
    WalkedFiles walked{{}, {}, true};
    std::vector<FontFile> undescribed;  // font files whose description failed
    std::vector<std::string> tooDeep;   // folders below the deepest level walked
};

// A font of a kept walk, in display order.
struct KeptFont {
    std::shared_ptr<DescribedFont const> described;
    std::string key;  // comparable path: the managed flag is looked up again at each reuse
    bool managed = false;
};

// The last walk of a font folder with the folder journal's mark taken before it.
struct KeptWalk {
    std::string folder;  // comparable path
    std::uint64_t mark = 0;
    std::vector<KeptFont> fonts;
    WalkedFiles walked;
    std::vector<FontFile> undescribed;
};

std::mutex kept_mutex;
std::optional<KeptWalk> kept_walk;  // under kept_mutex

// A folder of at least this many font files has their metadata read on the pool: a read costs a
// few microseconds of system call, starting the pool's threads about as much as a dozen reads.
// The pool hands out runs of StatRun files, so that its threads rarely meet on the counter.
constexpr std::size_t PoolStatFiles = 64;
constexpr std::size_t StatRun = 16;

std::string child_key(std::string const& key, std::string_view name) {
    std::string out;
    out.reserve(key.size() + 1 + name.size());
    out += key;
    if (!key.ends_with('/')) out += '/';
    out += name;
    return out;
}

// One entry of a folder's listing.
struct Entry {
    std::string name;
    bool folder = false;
    // For a font file: its comparable path, whether it is managed, and its metadata once read.
    std::string key;
    bool managed = false;
    bool read = false;  // the metadata read succeeded
    bool regular = false;
    struct stat info {};
};

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folder's entries in the order it lists them: subfolders, and the font files the walk
// keeps. A folder that cannot be listed has none.
std::vector<Entry> list_folder(DIR* dir, std::string const& key, Walk& walk) {
    std::vector<Entry> entries;
    int const fd = ::dirfd(dir);
    while (dirent const* found = ::readdir(dir)) {
        std::string_view const name = found->d_name;
        if (name == "." || name == "..") continue;
        auto type = found->d_type;
        if (type == DT_UNKNOWN) {  // file systems that do not say
            struct stat info {};
            if (::fstatat(fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = static_cast<unsigned char>(IFTODT(info.st_mode));
        }
        if (type == DT_DIR) {
            entries.emplace_back().name = name;
            entries.back().folder = true;
            continue;
        }
        if (!font_name_extension(name)) continue;
        auto file_key = child_key(key, name);
        walk.seen.insert(file_key);
        bool const managed = walk.managed.contains(file_key);
        if (managed && !walk.include_managed) continue;
        auto& entry = entries.emplace_back();
        entry.name = name;
        entry.key = std::move(file_key);
        entry.managed = managed;
    }
    return entries;
}

// The one metadata read of each font file; it follows a link to the file it names, as the reading
// does. Many files are read on the pool, in any order: each result has its own place.
void read_metadata(int dir, std::vector<Entry>& entries) {
    std::vector<Entry*> files;
    for (auto& entry : entries)
        if (!entry.folder) files.push_back(&entry);
    auto const read = [&](std::size_t, std::size_t run) {
        auto const end = std::min(files.size(), (run + 1) * StatRun);
        for (auto i = run * StatRun; i < end; ++i) {
            auto& entry = *files[i];
            entry.read = ::fstatat(dir, entry.name.c_str(), &entry.info, 0) == 0;
            entry.regular = entry.read && S_ISREG(entry.info.st_mode);
        }
    };
    auto const runs = (files.size() + StatRun - 1) / StatRun;
    for_each_on_pool(runs, files.size() >= PoolStatFiles ? default_pool_threads() : 1, read);
}

// A folder being walked: its entries, the next one to take, and how long the walk's path and key
// are at it.
struct Level {
    std::unique_ptr<DIR, DirClose> dir;
    std::vector<Entry> entries;
    std::vector<std::shared_ptr<DescribedFont const>> described;  // of its font files, in order
    std::vector<FontFile> files;
    std::size_t next_entry = 0;
    std::size_t next_file = 0;
    std::size_t path_size = 0;
    std::size_t key_size = 0;
};

void append_name(std::string& path, std::string_view name) {
    if (!path.ends_with('/')) path += '/';
    path += name;
}

// Lists the folder open as `dir`, reads its font files' metadata and looks them up in the cache at
// once; only the files the cache cannot answer for get a path.
Level open_level(std::unique_ptr<DIR, DirClose> dir, std::string const& path, std::string const& key, Walk& walk) {
    Level level;
    level.entries = list_folder(dir.get(), key, walk);
    read_metadata(::dirfd(dir.get()), level.entries);
    auto const folder = static_cast<std::uint32_t>(walk.walked.folders.size());
    walk.walked.folders.emplace_back(path);
    for (auto& entry : level.entries) {
        if (entry.folder) continue;
        walk.walked.files.push_back(
            WalkedFile{folder, entry.name, entry.read ? std::optional(file_version(entry.info)) : std::nullopt});
        if (entry.regular)
            level.files.push_back(FontFile{{}, std::move(entry.key), file_version(entry.info)});
    }
    level.described = cached_descriptions(level.files);
    level.dir = std::move(dir);
    level.path_size = path.size();
    level.key_size = key.size();
    return level;
}

// Depth first, in the order each folder lists its entries, down to MostFolderDepth: one path and
// one key for the whole walk, one descriptor per level. Links are never followed into, and a
// folder that cannot be listed is passed over. The listing gives each entry's type, so only font
// files cost a metadata read.
void walk_tree(fs::path const& folder, std::string const& folder_key, Walk& walk) {
    std::unique_ptr<DIR, DirClose> root(::opendir(folder.c_str()));
    if (!root) return;
    std::string path = folder.native();
    std::string key = folder_key;
    std::vector<Level> levels;
    levels.push_back(open_level(std::move(root), path, key, walk));
    while (!levels.empty()) {
        auto& level = levels.back();
        path.resize(level.path_size);
        key.resize(level.key_size);
        if (level.next_entry == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        auto& entry = level.entries[level.next_entry++];
        if (entry.folder) {
            append_name(path, entry.name);
            if (levels.size() > MostFolderDepth) {
                walk.tooDeep.push_back(path);
                continue;
            }
            int const fd =
                ::openat(::dirfd(level.dir.get()), entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            std::unique_ptr<DIR, DirClose> dir(::fdopendir(fd));
            if (!dir) {
                ::close(fd);
                continue;
            }
            append_name(key, entry.name);
            levels.push_back(open_level(std::move(dir), path, key, walk));  // `level` is not used past here
        } else if (entry.regular) {
            auto const index = level.next_file++;
            auto& found = walk.found.emplace_back();
            found.managed = entry.managed;
            found.described = std::move(level.described[index]);
            found.file = std::move(level.files[index]);
            if (!found.described) {
                found.file.path = path;
                found.file.path /= entry.name;
            }
        }
    }
}

// The files the cache could not answer for, read on the pool; those that fail are noted.
void describe_new_files(Walk& walk) {
    std::vector<FontFile> files;
    std::vector<Found*> places;
    for (auto& one : walk.found) {
        if (one.described) continue;
        files.push_back(one.file);
        places.push_back(&one);
    }
    if (files.empty()) return;
    auto described = describe_font_files(files, default_pool_threads());
    for (std::size_t i = 0; i < described.size(); ++i) {
        if (!described[i]) walk.undescribed.push_back(std::move(files[i]));
        places[i]->described = std::move(described[i]);
    }
}

// What the watcher cannot vouch for is as the kept walk found it.
bool outside_unchanged(KeptWalk const& kept) {
    if (!walked_files_unchanged(kept.walked)) return false;
    if (kept.undescribed.empty()) return true;
    auto const described = describe_font_files(kept.undescribed, default_pool_threads());
    return std::ranges::none_of(described, [](auto const& one) { return one != nullptr; });
}

std::unordered_set<std::string> managed_keys(ManagedManifest const& manifest) {
    std::unordered_set<std::string> keys;
    for (auto const& font : manifest.installed) keys.insert(comparable_path(font.path));
    return keys;
}

// The kept walk of `folder` when it still holds, with the managed flags of now.
std::optional<std::vector<ScannedFont>> reuse_kept_walk(std::string const& folder, std::uint64_t mark,
                                                        std::unordered_set<std::string> const& managed) {
    std::lock_guard lock(kept_mutex);
    if (!kept_walk || kept_walk->folder != folder || kept_walk->mark != mark) return std::nullopt;
    if (!outside_unchanged(*kept_walk)) return std::nullopt;
    std::vector<ScannedFont> fonts;
    fonts.reserve(kept_walk->fonts.size());
    for (auto const& font : kept_walk->fonts) fonts.push_back(ScannedFont{font.described, managed.contains(font.key)});
    return fonts;
}

void keep_walk(std::string folder, std::uint64_t mark, std::vector<KeptFont> const& fonts, Walk&& walk) {
    KeptWalk kept{std::move(folder), mark, fonts, std::move(walk.walked), std::move(walk.undescribed)};
    std::lock_guard lock(kept_mutex);
    kept_walk = std::move(kept);
}

// Said once per process: the page scans the folder at every refresh.
void report_too_deep(std::vector<std::string> const& folders) {
    static std::atomic<bool> reported{false};
    if (folders.empty() || reported.exchange(true)) return;
    log_warn(ScanTarget, "{} is more than {} folders deep below the font folder; fonts in it are not scanned.",
             folders.front(), MostFolderDepth);
}

std::string ascii_lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::expected<std::vector<ScannedFont>, std::string> walk_font_folder(fs::path const& folder, bool include_managed,
                                                                      ManifestLoader const& load_manifest,
                                                                      WalkReuse reuse) {
    std::error_code ec;
    (void)fs::status(folder, ec);
    if (ec) return std::vector<ScannedFont>{};

    auto manifest = load_manifest();
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    Walk walk;
    walk.managed = managed_keys(*manifest);
    walk.include_managed = include_managed || walk.managed.empty();

    auto const folder_key = comparable_path(folder);
    // Taken before the walk: a change while walking gives the folder a new mark.
    std::optional<std::uint64_t> mark;
    if (include_managed && reuse != WalkReuse::Never) mark = settled_generation(folder);
    if (mark && reuse == WalkReuse::WhileUnchanged)
        if (auto reused = reuse_kept_walk(folder_key, *mark, walk.managed)) return std::move(*reused);

    ++walks;
    walk_tree(folder, folder_key, walk);
    report_too_deep(walk.tooDeep);
    prune_description_cache(folder, walk.seen);
    describe_new_files(walk);

    std::vector<KeptFont> found;
    found.reserve(walk.found.size());
    for (auto& one : walk.found)
        if (one.described) found.push_back(KeptFont{std::move(one.described), std::move(one.file.key), one.managed});
    std::ranges::stable_sort(found, {}, [](KeptFont const& font) -> std::string const& {
        return font.described->sortKey;
    });
    if (mark) keep_walk(folder_key, *mark, found, std::move(walk));

    std::vector<ScannedFont> fonts;
    fonts.reserve(found.size());
    for (auto& one : found) fonts.push_back(ScannedFont{std::move(one.described), one.managed});
    return fonts;
}

LocalFontRefs font_refs(std::vector<ScannedFont> const& walk, bool include_managed) {
    LocalFontRefs fonts;
    fonts.reserve(walk.size());
    for (auto const& scanned : walk) {
        if (scanned.managed && !include_managed) continue;
        auto const& font = scanned.described->font;
        if (fonts.empty() || fonts.back().get().sha256 != font.sha256) fonts.emplace_back(font);
    }
    return fonts;
}

std::vector<LocalFont> font_list(std::vector<ScannedFont> const& walk, bool include_managed) {
    auto const refs = font_refs(walk, include_managed);
    return {refs.begin(), refs.end()};
}

std::uint64_t font_folder_walks() { return walks.load(); }

std::vector<std::string_view> font_hashes(std::vector<ScannedFont> const& walk) {
    std::vector<std::string_view> hashes;
    hashes.reserve(walk.size());
    for (auto const& scanned : walk) {
        auto const& sha256 = scanned.described->font.sha256;
        if (hashes.empty() || hashes.back() != sha256) hashes.push_back(sha256);
    }
    return hashes;
}

std::expected<std::vector<LocalFont>, std::string> scan_font_folder(fs::path const& folder, bool include_managed,
                                                                    ManifestLoader const& load_manifest) {
    auto walk = walk_font_folder(folder, include_managed, load_manifest);
    if (!walk) return std::unexpected(std::move(walk.error()));
    return font_list(*walk, include_managed);
}

std::expected<std::vector<LocalFont>, std::string> scan_local_fonts(bool include_managed) {
    auto folder = user_font_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    return scan_font_folder(*folder, include_managed, [] { return load_managed_fonts(); });
}

std::expected<std::vector<LocalFont>, std::string> kept_local_fonts() {
    auto folder = user_font_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto walk = walk_font_folder(*folder, true, [] { return load_managed_fonts(); }, WalkReuse::WhileUnchanged);
    if (!walk) return std::unexpected(std::move(walk.error()));
    return font_list(*walk, false);
}

std::expected<LocalFont, std::string> find_local_font(std::string const& sha256) {
    auto fonts = scan_local_fonts(false);
    if (!fonts) return std::unexpected(std::move(fonts.error()));
    for (auto& font : *fonts)
        if (font.sha256 == sha256) return std::move(font);
    return std::unexpected("That local font is no longer available. Scan again and retry.");
}

bool font_selected_for_sync(AppConfig const& config, std::string const& sha256) {
    if (config.selectedLocalFontHashes.contains(sha256)) return true;
    return config.syncAllFonts && !config.excludedLocalFontHashes.contains(sha256) &&
           !config.remoteFontHashes.contains(sha256);
}

std::uint64_t font_file_limit(std::uint64_t max_font_file_bytes) {
    constexpr std::uint64_t ServiceLimit = 52'428'800;
    return max_font_file_bytes >= 1 && max_font_file_bytes < ServiceLimit ? max_font_file_bytes : ServiceLimit;
}

std::uint64_t limit_in_megabytes(std::uint64_t bytes) { return (bytes + 1'048'575) / 1'048'576; }

bool is_managed_font_path(fs::path const& path, fs::path const& folder) {
    auto const parent = path.parent_path();
    if (parent.empty() || parent == path) return false;
    return comparable_path(parent) == comparable_path(folder);
}

bool is_managed_font_path(fs::path const& path) {
    auto folder = user_font_dir();
    return folder && is_managed_font_path(path, *folder);
}

SystemFonts::SystemFonts(std::vector<fs::path> const& dirs) {
    for (auto const& dir : dirs) {
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            auto name = it->path().filename().string();
            lowered_.insert(lower_case(name));
            by_ascii_lowered_.try_emplace(ascii_lowered(std::move(name)), it->path());  // the first one found
        }
    }
}

std::optional<fs::path> SystemFonts::find(std::string const& name) const {
    auto const it = by_ascii_lowered_.find(ascii_lowered(name));
    if (it == by_ascii_lowered_.end()) return std::nullopt;
    return it->second;
}

std::set<std::string> system_font_names(std::vector<fs::path> const& dirs) { return SystemFonts(dirs).lowered_names(); }

std::set<std::string> system_font_names() { return system_font_names(system_font_dirs()); }

std::optional<fs::path> find_system_font(std::string const& name, std::vector<fs::path> const& dirs) {
    return SystemFonts(dirs).find(name);
}

}  // namespace zvn
