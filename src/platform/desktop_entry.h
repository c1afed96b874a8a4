#pragma once

// How the desktop knows the program. Linux opens "zelvane:" links with the desktop entry that
// claims the scheme, and menus, docks and window switchers match windows to entries by their
// window class and show the entry's icon. The program keeps its own entry in the user's
// applications folder, its icon in the user's icon theme, and names the entry the scheme's
// default handler in the user's mimeapps.list, so all of this works without an installer.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zvn {

// The application id: program name, window class, icon name and desktop entry name.
inline constexpr std::string_view AppId = "com.zelvane.desktop";
inline constexpr std::string_view DesktopEntryId = "com.zelvane.desktop.desktop";
inline constexpr std::string_view LinkSchemeMime = "x-scheme-handler/zelvane";

// The entry in `applications_dir` (its Exec the quoted program path and "%u", with Icon and
// StartupWMClass) and `mime` -> our entry first under [Default Applications] of `mimeapps_list`.
// Every other key and entry of both files is kept; a file that exists but cannot be read or is
// not a key file is left untouched and reported. The caller drops the error: links then simply
// do not reach the program.
[[nodiscard]] std::expected<void, std::string> register_link_handler(std::filesystem::path const& program,
                                                                     std::filesystem::path const& applications_dir,
                                                                     std::filesystem::path const& mimeapps_list);

// Undoes register_link_handler for an uninstall: the entry in `applications_dir` goes when it
// starts `program` (an entry another copy of the program wrote is that copy's), and with it our
// claim on the scheme in `mimeapps_list`; every other handler and key stays.
[[nodiscard]] std::expected<void, std::string> unregister_link_handler(std::filesystem::path const& program,
                                                                       std::filesystem::path const& applications_dir,
                                                                       std::filesystem::path const& mimeapps_list);

// Installs `png` as the application id's icon under `icons_dir` (the user's `.../icons`), in the
// hicolor theme folder of its size ("hicolor/256x256/apps/com.zelvane.desktop.png"). Fails for
// bytes that are not a PNG image.
[[nodiscard]] std::expected<void, std::string> install_app_icon(std::span<unsigned char const> png,
                                                                std::filesystem::path const& icons_dir);

}  // namespace zvn
