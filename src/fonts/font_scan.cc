#include "fonts/font_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "base/work_pool.h"
#include "config/config_store.h"
#include "config/folders.h"
#include "sync/path_compare.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> walks{0};

struct Walk {
    bool include_managed = true;
    std::unordered_set<std::string> managed;  // comparable paths
    std::unordered_set<std::string> seen;
    std::vector<FontFile> files;
    std::vector<bool> managed_files;  // beside `files`
};

FileTime modification_time(struct stat const& info) {
    using namespace std::chrono;
    return file_clock::from_sys(sys_time<nanoseconds>(seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
}

std::string child_key(std::string const& key, char const* name) {
    return key.ends_with('/') ? key + name : key + '/' + name;
}

// `dir` is the open folder `folder`, whose comparable path is `key`.
void visit_file(int dir, fs::path const& folder, std::string const& key, char const* name, Walk& walk) {
    fs::path path = folder / name;
    if (!supported_font_extension(path)) return;
    auto file_key = child_key(key, name);
    walk.seen.insert(file_key);
    bool const managed = walk.managed.contains(file_key);
    if (managed && !walk.include_managed) return;
    // The file's one metadata read; it follows a link to the file it names, as the reading does.
    struct stat info {};
    if (::fstatat(dir, name, &info, 0) != 0 || !S_ISREG(info.st_mode)) return;
    walk.files.push_back(FontFile{std::move(path), std::move(file_key), static_cast<std::uint64_t>(info.st_size),
                                  modification_time(info)});
    walk.managed_files.push_back(managed);
}

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Depth first, in the order the folder lists its entries; links are never followed into, and a
// folder that cannot be listed is passed over. The listing gives each entry's type, so only font
// files cost a metadata read.
void walk_folder(fs::path const& folder, std::string const& key, Walk& walk) {
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir) return;
    int const fd = ::dirfd(dir.get());
    while (dirent const* entry = ::readdir(dir.get())) {
        std::string_view const name = entry->d_name;
        if (name == "." || name == "..") continue;
        auto type = entry->d_type;
        if (type == DT_UNKNOWN) {  // file systems that do not say
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = IFTODT(info.st_mode);
        }
        if (type == DT_DIR) {
            walk_folder(folder / entry->d_name, child_key(key, entry->d_name), walk);
        } else {
            visit_file(fd, folder, key, entry->d_name, walk);
        }
    }
}

std::string ascii_lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::expected<std::vector<ScannedFont>, std::string> walk_font_folder(fs::path const& folder, bool include_managed,
                                                                      ManifestLoader const& load_manifest) {
    std::error_code ec;
    (void)fs::status(folder, ec);
    if (ec) return std::vector<ScannedFont>{};

    auto manifest = load_manifest();
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    Walk walk;
    for (auto const& font : manifest->installed) walk.managed.insert(comparable_path(font.path));
    walk.include_managed = include_managed || walk.managed.empty();

    ++walks;
    walk_folder(folder, comparable_path(folder), walk);
    prune_description_cache(folder, walk.seen);
    auto described = describe_font_files(walk.files, default_pool_threads());

    std::vector<ScannedFont> fonts;
    fonts.reserve(described.size());
    for (std::size_t i = 0; i < described.size(); ++i)
        if (described[i]) fonts.push_back(ScannedFont{std::move(described[i]), walk.managed_files[i]});
    std::ranges::stable_sort(fonts, {}, [](ScannedFont const& font) -> std::string const& {
        return font.described->sortKey;
    });
    return fonts;
}

std::vector<LocalFont> font_list(std::vector<ScannedFont> const& walk, bool include_managed) {
    std::vector<LocalFont> fonts;
    fonts.reserve(walk.size());
    for (auto const& scanned : walk) {
        if (scanned.managed && !include_managed) continue;
        auto const& font = scanned.described->font;
        if (fonts.empty() || fonts.back().sha256 != font.sha256) fonts.push_back(font);
    }
    return fonts;
}

std::uint64_t font_folder_walks() { return walks.load(); }

std::vector<std::string> font_hashes(std::vector<ScannedFont> const& walk) {
    std::vector<std::string> hashes;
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
