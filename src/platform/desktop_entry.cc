#include "platform/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "platform/autostart.h"

namespace zvn {
namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string read_text(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file in one rename, so a reader never sees half an entry or half a mimeapps.list.
std::expected<void, std::string> write_text(std::filesystem::path const& path, std::string const& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("Could not create {}: {}", path.parent_path().string(), ec.message()));
    std::string tmp = path.string() + ".XXXXXX";
    int const fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::unexpected(fmt::format("Could not write {}: {}", path.string(), os_error(errno)));
    bool ok = ::fchmod(fd, 0644) == 0;
    std::string_view rest = text;
    while (ok && !rest.empty()) {
        ssize_t const n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    int const saved = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        int const code = ok ? errno : saved;
        ::unlink(tmp.c_str());
        return std::unexpected(fmt::format("Could not write {}: {}", path.string(), os_error(code)));
    }
    return {};
}

}  // namespace

std::string desktop_entry_text(std::filesystem::path const& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Zelvane\n"
        "Comment=Keeps fonts, graphics and saved projects in step with Zelvane\n"
        "Exec={} %u\n"
        "Terminal=false\n"
        "Categories=Utility;\n"
        "MimeType={};\n",
        quote_exec_argument(program.string()), LinkSchemeMime);
}

std::string with_default_handler(std::string_view mimeapps, std::string_view mime, std::string_view desktop_id) {
    std::string const entry = fmt::format("{}={}", mime, desktop_id);
    std::string out;
    bool in_defaults = false;
    bool seen_defaults = false;
    bool written = false;
    auto flush_defaults = [&] {
        if (in_defaults && !written) {
            out += entry + "\n";
            written = true;
        }
    };
    std::istringstream lines{std::string{mimeapps}};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("[")) {
            flush_defaults();
            in_defaults = line == "[Default Applications]";
            seen_defaults = seen_defaults || in_defaults;
        } else if (in_defaults) {
            auto const eq = line.find('=');
            std::string_view key = std::string_view{line}.substr(0, eq);
            while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
            if (eq != std::string::npos && key == mime) {
                if (!written) out += entry + "\n";
                written = true;
                continue;
            }
        }
        out += line + "\n";
    }
    flush_defaults();
    if (!seen_defaults) {
        if (!out.empty() && !out.ends_with("\n\n")) out += "\n";
        out += "[Default Applications]\n" + entry + "\n";
    }
    return out;
}

std::expected<void, std::string> register_link_handler(std::filesystem::path const& program,
                                                       std::filesystem::path const& applications_dir,
                                                       std::filesystem::path const& mimeapps_list) {
    std::string const entry = desktop_entry_text(program);
    auto const entry_path = applications_dir / DesktopEntryId;
    if (read_text(entry_path) != entry) {
        if (auto ok = write_text(entry_path, entry); !ok) return ok;
    }
    std::string const current = read_text(mimeapps_list);
    std::string const wanted = with_default_handler(current, LinkSchemeMime, DesktopEntryId);
    if (wanted != current) return write_text(mimeapps_list, wanted);
    return {};
}

}  // namespace zvn
