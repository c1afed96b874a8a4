#include "fonts/font_scan.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "config/config_store.h"
#include "config/folders.h"
#include "sync/path_compare.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

struct Walk {
    bool include_managed = true;
    std::set<std::string> managed;  // comparable paths
    std::set<std::string> seen;
    std::vector<LocalFont> fonts;
};

void visit_file(fs::directory_entry const& entry, Walk& walk) {
    auto const& path = entry.path();
    if (!supported_font_extension(path)) return;
    auto const key = comparable_path(path);
    walk.seen.insert(key);
    if (!walk.include_managed && walk.managed.contains(key)) return;
    std::error_code ec;
    auto const size = fs::file_size(path, ec);  // follows a link to the file it names
    if (ec) return;
    auto const modified = fs::last_write_time(path, ec);
    if (ec) return;
    if (auto font = describe_font_file(path, size, modified)) walk.fonts.push_back(std::move(*font));
}

// Depth first, in the order the folder lists its entries; links are never followed into, and a
// folder that cannot be listed is passed over.
void walk_folder(fs::path const& folder, Walk& walk) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory) {
            walk_folder(it->path(), walk);
        } else if (!type_ec) {
            visit_file(*it, walk);
        }
    }
}

std::string sort_key(LocalFont const& font) { return lower_case(font.familyName ? *font.familyName : font.fileName); }

void sort_and_drop_neighbouring_copies(std::vector<LocalFont>& fonts) {
    std::vector<std::pair<std::string, LocalFont>> keyed;
    keyed.reserve(fonts.size());
    for (auto& font : fonts) keyed.emplace_back(sort_key(font), std::move(font));
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, LocalFont>::first);
    fonts.clear();
    for (auto& [key, font] : keyed)
        if (fonts.empty() || fonts.back().sha256 != font.sha256) fonts.push_back(std::move(font));
}

std::string ascii_lowered(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::expected<std::vector<LocalFont>, std::string> scan_font_folder(fs::path const& folder, bool include_managed,
                                                                    ManifestLoader const& load_manifest) {
    std::error_code ec;
    (void)fs::status(folder, ec);
    if (ec) return std::vector<LocalFont>{};

    auto manifest = load_manifest();
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    Walk walk;
    for (auto const& font : manifest->installed) walk.managed.insert(comparable_path(font.path));
    walk.include_managed = include_managed || walk.managed.empty();

    walk_folder(folder, walk);
    prune_description_cache(folder, walk.seen);
    sort_and_drop_neighbouring_copies(walk.fonts);
    return std::move(walk.fonts);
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
