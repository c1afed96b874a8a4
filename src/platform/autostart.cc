/*
 * Keeps a login entry that starts this program, and reads back from it whether a login will.
 * Writers build the Exec value with quote_exec_argument; readers take it apart with
 * split_exec_value and compare its first argument with the program's path in exec_starts_program,
 * so a change to the quoting needs the matching change to the splitting. No state is held between
 * calls: the entry's file is consulted afresh.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/desktop_entry.h"
#include "platform/key_file.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

// The key file's escapes for string values: `\s`, `\n`, `\t`, `\r` and `\\`.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Also reads `\s`, which escape_string_value never writes because it leaves spaces alone. A lone
// backslash at the very end is kept.
std::string unescape_string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Stepping over the escaped character here keeps it from being read twice: `\\n` yields a
        // backslash and an n, not a line break.
        switch (char const next = text[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\', out += next;  // not an escape of the key file: kept as written
        }
    }
    return out;
}

constexpr std::string_view MainGroup = "Desktop Entry";

}  // namespace

// The session reads the entry as a key file too: one that GLib cannot read starts nothing.
std::expected<bool, std::string> autostart_enabled(AutostartEntry const& entry) {
    auto const text = read_whole_file(entry.file);
    if (!text) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link counts as an existing entry
        // and is reported as an error rather than as switched off.
        if (!std::filesystem::exists(std::filesystem::symlink_status(entry.file, ec))) return false;
        return std::unexpected(fmt::format("Could not read {}: {}", entry.file.string(), text.error()));
    }
    auto const file = parse_key_file(*text);
    if (!file) return false;
    if (file->boolean(MainGroup, "Hidden") == true || file->boolean(MainGroup, "X-GNOME-Autostart-enabled") == false) {
        return false;
    }
    return exec_starts_program(file->value(MainGroup, "Exec"), entry.program);
}

std::filesystem::path autostart_entry_file(std::optional<std::string_view> xdg_config_home,
                                           std::filesystem::path const& home) {
    std::filesystem::path config = home / ".config";
    // Emptiness is tested before front(), which is undefined on an empty view.
    if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
        config = std::filesystem::path(*xdg_config_home);
    }
    return config / "autostart" / DesktopEntryId;
}

std::expected<AutostartEntry, std::string> autostart_entry_for_this_program(std::filesystem::path const& home) {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(fmt::format("Could not find this program's path: {}", os_error_text(ec.value())));
    }
    char const* xdg = std::getenv("XDG_CONFIG_HOME");
    // The same test for an absolute value as in autostart_entry_file; keep the two in step.
    // Without it an empty home would give the relative path `.config/autostart/...`, which depends
    // on the working directory.
    if ((xdg == nullptr || xdg[0] != '/') && home.empty()) {
        return std::unexpected(std::string("The home folder is not known."));
    }
    auto xdg_value = xdg != nullptr ? std::optional<std::string_view>(xdg) : std::nullopt;
    return AutostartEntry{autostart_entry_file(xdg_value, home), std::move(program)};
}

// Keeps whatever else the entry holds (the user's own keys, translations), but a file that is not
// a key file is ours to repair: it started nothing anyway.
std::expected<void, std::string> enable_autostart(AutostartEntry const& entry) {
    auto file = load_key_file(entry.file);
    if (!file) file = KeyFile{};
    file->set_string(MainGroup, "Type", "Application");
    file->set_string(MainGroup, "Name", "Zelvane Desktop");
    // The quoted path already carries the key file's escapes, so it is stored as a finished value;
    // escaping it again would double its backslashes. `--hidden` stands outside the quotes and so
    // becomes a separate argument.
    file->set_value(MainGroup, "Exec", quote_exec_argument(entry.program.string()) + " --hidden");
    file->set_string(MainGroup, "Icon", AppId);
    file->set_string(MainGroup, "Terminal", "false");
    // A leftover `Hidden=true` would keep autostart_enabled answering false.
    file->remove_key(MainGroup, "Hidden");
    file->set_string(MainGroup, "X-GNOME-Autostart-enabled", "true");
    return write_file_if_changed(entry.file, file->text());
}

std::expected<void, std::string> disable_autostart(AutostartEntry const& entry) {
    // unlink removes a symbolic link itself and leaves its target alone.
    if (::unlink(entry.file.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fmt::format("Could not remove {}: {}", entry.file.string(), os_error_text(errno)));
    }
    return {};
}

std::expected<void, std::string> move_autostart(AutostartEntry const& entry) {
    std::error_code ec;
    // Returning before anything is written keeps a move from creating an entry, which would switch
    // launch at login on.
    if (!std::filesystem::exists(std::filesystem::symlink_status(entry.file, ec))) return {};
    auto file = load_key_file(entry.file);
    // Unlike enable_autostart, this does not start over from an empty file: the user's on or off
    // setting could not be carried across.
    if (!file) return std::unexpected(file.error());
    file->set_value(MainGroup, "Exec", quote_exec_argument(entry.program.string()) + " --hidden");
    return write_file_if_changed(entry.file, file->text());
}

std::expected<void, std::string> remove_autostart_of(AutostartEntry const& entry) {
    auto file = load_key_file(entry.file);
    if (!file) return std::unexpected(file.error());
    // An entry whose Exec is absent or malformed does not count as ours and stays.
    if (!exec_starts_program(file->value(MainGroup, "Exec"), entry.program)) return {};
    return disable_autostart(entry);
}

// Two layers, the Exec quoting first and the key file's escapes over it. `/opt/a$b` becomes
// `"/opt/a\$b"`, then `"/opt/a\\$b"` in the file; a backslash in the path ends up as four.
std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        } else if (c == '%') {
            quoted += '%';  // "%%" is a literal percent sign, anything else a field code
        }
        quoted += c;
    }
    quoted += '"';
    return escape_string_value(quoted);
}

// Undoes the layers in reverse: the key file's escapes for the whole value, then quotes and `%%`
// in one pass. `"/opt/a b" --hidden` gives `/opt/a b` and `--hidden`. An empty value gives an
// empty list, not nullopt.
std::optional<std::vector<std::string>> split_exec_value(std::string_view value) {
    std::string const exec = unescape_string_value(value);
    std::vector<std::string> args;
    std::string current;
    bool in_argument = false;  // an argument has begun, even an empty quoted one
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char const c = exec[i];
        bool const has_next = i + 1 < exec.size();
        if (!quoted && (c == ' ' || c == '\t')) {
            // The exchange leaves `current` empty for the next argument; in a run of blanks
            // `in_argument` is already false, so no empty arguments appear.
            if (in_argument) args.push_back(std::exchange(current, {}));
            in_argument = false;
            continue;
        }
        in_argument = true;
        // Doubled percent signs collapse inside and outside quotes; a single one, as in `%u`, is
        // kept as written.
        if (c == '%' && has_next && exec[i + 1] == '%') {
            current += exec[++i];
        } else if (quoted && c == '\\' && has_next) {
            current += exec[++i];
        } else if (c == '"') {
            quoted = !quoted;
        } else {
            current += c;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    // The last argument has no blank after it to end it.
    if (in_argument) args.push_back(std::move(current));
    return args;
}

namespace {

// The running program knows itself by its real path (/proc/self/exe), an install by the path it
// was given: the two name one program also where a folder on the way (the home folder, the prefix)
// is a link. A program already removed still resolves through the folders that remain.
bool names_program(std::string const& named, std::filesystem::path const& program) {
    if (named == program.string()) return true;
    std::filesystem::path const path{named};
    // A bare command name is never matched, since resolving it would depend on the working
    // directory.
    if (!path.is_absolute() || !program.is_absolute()) return false;
    std::error_code named_ec;
    std::error_code program_ec;
    auto const resolved = std::filesystem::weakly_canonical(path, named_ec);
    auto const resolved_program = std::filesystem::weakly_canonical(program, program_ec);
    // Both errors are checked because two failed calls return empty paths, which would compare
    // equal.
    return !named_ec && !program_ec && resolved == resolved_program;
}

}  // namespace

// The emptiness test must come before front().
bool exec_starts_program(std::optional<std::string> const& value, std::filesystem::path const& program) {
    auto const args = value ? split_exec_value(*value) : std::nullopt;
    return args && !args->empty() && names_program(args->front(), program);
}

}  // namespace zvn
