#pragma once

// Linux opens "zelvane:" links with the desktop entry that claims the scheme. The program keeps
// its own entry in the user's applications folder and names it the scheme's default handler in
// the user's mimeapps.list, so links from the browser reach it without an installer.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zvn {

inline constexpr std::string_view DesktopEntryId = "com.zelvane.desktop.desktop";
inline constexpr std::string_view LinkSchemeMime = "x-scheme-handler/zelvane";

// The whole entry, whose Exec line is the quoted program path (quote_exec_argument) and "%u".
[[nodiscard]] std::string desktop_entry_text(std::filesystem::path const& program);

// mimeapps.list with `mime` mapped to `desktop_id` under [Default Applications]; every other line
// is kept as it was.
[[nodiscard]] std::string with_default_handler(std::string_view mimeapps, std::string_view mime,
                                               std::string_view desktop_id);

// Writes the entry into `applications_dir` and the default into `mimeapps_list` when either differs
// from what is there. The caller drops the error: links then simply do not reach the program.
[[nodiscard]] std::expected<void, std::string> register_link_handler(std::filesystem::path const& program,
                                                                     std::filesystem::path const& applications_dir,
                                                                     std::filesystem::path const& mimeapps_list);

}  // namespace zvn
