/*
 * Works out folder paths from environment variables, with the home folder as the fallback. An
 * override variable is looked at first where a folder has one; application data, user fonts and
 * logs otherwise build on local_app_data_dir, while graphics and projects build on the home
 * folder. system_font_dirs uses the same resolvers to sort the user's own folders out of
 * fontconfig's list.
 */
#include "config/folders.h"

#include <algorithm>

#include "platform/font_dirs.h"
#include "platform/host.h"

namespace zvn {
namespace {

constexpr char const* AppDataUnavailable = "The app data directory is unavailable.";
constexpr char const* HomeUnavailable = "The home folder is unavailable.";
constexpr char const* UserFontsUnavailable = "XDG_DATA_HOME and the home folder are unavailable.";

// The override is tested before the home folder is asked for, so a set variable works even where
// no home folder can be found.
FolderResult in_home(char const* override_name, char const* name) {
    if (auto value = env_text(override_name)) return std::filesystem::path(*value);
    auto home = home_dir();
    if (!home) return std::unexpected(std::string(HomeUnavailable));
    return *home / name;
}

// Whether `dir` is `root` or lies below it, compared component by component.
bool is_within(std::filesystem::path const& dir, std::filesystem::path const& root) {
    // For root /home/a, /home/a/.fonts gives ".fonts" and counts as inside, while /home/ab gives
    // "../ab" and does not. The result is empty when one path is absolute and the other relative.
    // Symbolic links are not followed.
    auto const relative = dir.lexically_normal().lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

FolderResult local_app_data_dir() {
    // The XDG base directory rules call for absolute paths, so a relative value is ignored and the
    // home folder is used.
    if (auto value = env_text("XDG_DATA_HOME"); value && std::filesystem::path(*value).is_absolute()) {
        return std::filesystem::path(*value);
    }
    auto home = home_dir();
    if (!home) return std::unexpected(std::string(AppDataUnavailable));
    return *home / ".local" / "share";
}

FolderResult config_home_dir() {
    if (auto value = env_text("XDG_CONFIG_HOME"); value && std::filesystem::path(*value).is_absolute()) {
        return std::filesystem::path(*value);
    }
    auto home = home_dir();
    if (!home) return std::unexpected(std::string(HomeUnavailable));
    return *home / ".config";
}

FolderResult app_data_dir() {
    if (auto value = env_text("ZVN_DESKTOP_DATA_DIR")) return std::filesystem::path(*value);
    auto data = local_app_data_dir();
    if (!data) return data;
    return *data / "Zelvane" / "ZVN Desktop" / "data";
}

FolderResult graphics_dir() { return in_home("ZVN_GRAPHICS_DIR", "Zelvane"); }

FolderResult projects_dir() { return in_home("ZVN_PROJECTS_DIR", "Zelvane Projects"); }

FolderResult user_font_dir() {
    if (auto value = env_text("ZVN_USER_FONT_DIR")) return std::filesystem::path(*value);
    auto data = local_app_data_dir();
    if (!data) return std::unexpected(std::string(UserFontsUnavailable));
    return *data / "fonts";
}

std::vector<std::filesystem::path> system_font_dirs() {
    // fontconfig's configuration also names the user's folders (~/.local/share/fonts, ~/.fonts);
    // those hold the user's own fonts, not the system's.
    std::vector<std::filesystem::path> own;
    // A resolver that fails just adds no root. The first two matter when their variables point
    // outside the home folder.
    if (auto dir = user_font_dir()) own.push_back(*dir);
    if (auto dir = local_app_data_dir()) own.push_back(*dir);
    if (auto dir = home_dir()) own.push_back(*dir);

    std::vector<std::filesystem::path> dirs;
    for (auto const& dir : fontconfig_font_dirs()) {
        // An empty override yields an empty root, which would otherwise seem to contain every
        // relative folder.
        bool const users = std::ranges::any_of(own, [&](auto const& root) { return !root.empty() && is_within(dir, root); });
        if (!users && std::ranges::find(dirs, dir) == dirs.end()) dirs.push_back(dir);
    }
    // Also reached when fontconfig named only folders of the user.
    if (dirs.empty()) dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
    return dirs;
}

FolderResult log_dir() {
    auto data = local_app_data_dir();
    if (!data) return data;
    return *data / "com.zelvane.desktop" / "logs";
}

}  // namespace zvn
