#pragma once

// Launch at login through an XDG autostart entry: a desktop entry in the user's autostart folder
// that the session starts at login. The entry, not config.json, is the truth about whether the
// program starts at login; the user can change it with the desktop's own settings.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvn {

struct AutostartEntry {
    std::filesystem::path file;     // .../autostart/com.zelvane.desktop.desktop
    std::filesystem::path program;  // the absolute path of this program
};

// `$XDG_CONFIG_HOME/autostart/com.zelvane.desktop.desktop` when XDG_CONFIG_HOME is absolute,
// else `<home>/.config/autostart/...`. Relative values are ignored, as the XDG rules say.
[[nodiscard]] std::filesystem::path autostart_entry_file(std::optional<std::string_view> xdg_config_home,
                                                         std::filesystem::path const& home);

// The entry for this process: the environment's folder and the running program's own path.
[[nodiscard]] std::expected<AutostartEntry, std::string> autostart_entry_for_this_program(
    std::filesystem::path const& home);

// Writes the entry so that a login starts the program with the single argument "--hidden".
[[nodiscard]] std::expected<void, std::string> enable_autostart(AutostartEntry const& entry);
// Removes the entry; an absent entry is already off.
[[nodiscard]] std::expected<void, std::string> disable_autostart(AutostartEntry const& entry);
// When another copy of the program moved (an installed one takes the place of one run from its
// build folder): an existing entry starts `entry.program` from now on and stays switched on or
// off as the user left it. No entry: nothing to do.
[[nodiscard]] std::expected<void, std::string> move_autostart(AutostartEntry const& entry);
// Removes the entry only when it starts `entry.program` (an uninstall must not leave a login
// starting a program that is gone, nor take away another copy's entry).
[[nodiscard]] std::expected<void, std::string> remove_autostart_of(AutostartEntry const& entry);
// True when the entry exists, starts this program and is not switched off (`Hidden=true` or
// `X-GNOME-Autostart-enabled=false`). An error when the entry exists but cannot be read.
[[nodiscard]] std::expected<bool, std::string> autostart_enabled(AutostartEntry const& entry);

// One argument of an Exec line, quoted so that no character of it changes the command:
// double quotes around it, `"`, `` ` ``, `$` and `\` escaped inside, `%` doubled (field codes),
// then the key file's own escapes for `\`, line breaks and tabs.
[[nodiscard]] std::string quote_exec_argument(std::string_view argument);
// The arguments of an Exec value as written in the file (the inverse of the quoting above);
// nullopt for a value that is not well formed.
[[nodiscard]] std::optional<std::vector<std::string>> split_exec_value(std::string_view value);
// Whether an Exec value, as written in the file, starts `program`.
[[nodiscard]] bool exec_starts_program(std::optional<std::string> const& value, std::filesystem::path const& program);

}  // namespace zvn
