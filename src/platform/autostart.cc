#include "platform/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/os_error.h"

namespace zvn {
namespace {

constexpr std::string_view EntryName = "com.zelvane.desktop.desktop";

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

std::string unescape_string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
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

std::string_view trim(std::string_view text) {
    auto const first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    auto const last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

struct EntryKeys {
    std::optional<std::string> exec, hidden, gnome_enabled;
};

// Only the keys of the main group matter; other groups (actions) and comments are skipped.
EntryKeys read_entry_keys(std::istream& in) {
    EntryKeys keys;
    std::string line;
    bool main_group = false;
    while (std::getline(in, line)) {
        auto const text = trim(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (text.front() == '[') {
            main_group = text == "[Desktop Entry]";
            continue;
        }
        auto const equals = text.find('=');
        if (!main_group || equals == std::string_view::npos) {
            continue;
        }
        auto const key = trim(text.substr(0, equals));
        auto const value = std::string(trim(text.substr(equals + 1)));
        if (key == "Exec") {
            keys.exec = value;
        } else if (key == "Hidden") {
            keys.hidden = value;
        } else if (key == "X-GNOME-Autostart-enabled") {
            keys.gnome_enabled = value;
        }
    }
    return keys;
}

std::string entry_text(std::filesystem::path const& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Zelvane Desktop\n"
        "Exec={} --hidden\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        quote_exec_argument(program.string()));
}

// Written beside the entry and renamed over it, so a crash never leaves half an entry that the
// session would start wrongly or not at all.
std::expected<void, std::string> write_replacing(std::filesystem::path const& file, std::string const& text) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        return std::unexpected(
            fmt::format("Could not create {}: {}", file.parent_path().string(), os_error_text(ec.value())));
    }
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int const fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return std::unexpected(fmt::format("Could not write {}: {}", file.string(), os_error_text(errno)));
    }
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("Could not write {}: {}", file.string(), os_error_text(code)));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        auto const n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
        return fail(errno);
    }
    if (::close(fd) != 0) {
        int const code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("Could not write {}: {}", file.string(), os_error_text(code)));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int const code = errno;
        ::unlink(temp.c_str());
        return std::unexpected(fmt::format("Could not write {}: {}", file.string(), os_error_text(code)));
    }
    return {};
}

}  // namespace

std::filesystem::path autostart_entry_file(std::optional<std::string_view> xdg_config_home,
                                           std::filesystem::path const& home) {
    std::filesystem::path config = home / ".config";
    if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
        config = std::filesystem::path(*xdg_config_home);
    }
    return config / "autostart" / EntryName;
}

std::expected<AutostartEntry, std::string> autostart_entry_for_this_program(std::filesystem::path const& home) {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::unexpected(fmt::format("Could not find this program's path: {}", os_error_text(ec.value())));
    }
    char const* xdg = std::getenv("XDG_CONFIG_HOME");
    if ((xdg == nullptr || xdg[0] != '/') && home.empty()) {
        return std::unexpected(std::string("The home folder is not known."));
    }
    auto xdg_value = xdg != nullptr ? std::optional<std::string_view>(xdg) : std::nullopt;
    return AutostartEntry{autostart_entry_file(xdg_value, home), std::move(program)};
}

std::expected<void, std::string> enable_autostart(AutostartEntry const& entry) {
    return write_replacing(entry.file, entry_text(entry.program));
}

std::expected<void, std::string> disable_autostart(AutostartEntry const& entry) {
    if (::unlink(entry.file.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fmt::format("Could not remove {}: {}", entry.file.string(), os_error_text(errno)));
    }
    return {};
}

std::expected<bool, std::string> autostart_enabled(AutostartEntry const& entry) {
    int const fd = ::open(entry.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        return std::unexpected(fmt::format("Could not read {}: {}", entry.file.string(), os_error_text(errno)));
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        auto const n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int const code = errno;
            ::close(fd);
            return std::unexpected(fmt::format("Could not read {}: {}", entry.file.string(), os_error_text(code)));
        }
        if (n == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::istringstream in(text);
    auto const keys = read_entry_keys(in);
    if (keys.hidden == "true" || keys.gnome_enabled == "false" || !keys.exec) {
        return false;
    }
    auto const args = split_exec_value(*keys.exec);
    return args && !args->empty() && args->front() == entry.program.string();
}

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
            if (in_argument) args.push_back(std::exchange(current, {}));
            in_argument = false;
            continue;
        }
        in_argument = true;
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
    if (in_argument) args.push_back(std::move(current));
    return args;
}

}  // namespace zvn
