/*
 * Finds the computer's name and the user's home folder by trying sources in order until one is
 * usable. computer_name hands the host name, or nullopt after a failed lookup, to
 * computer_name_from, which ends in a fixed text. home_dir turns to the passwd entry only when
 * HOME gives nothing, and may itself end with nullopt.
 */
#include "platform/host.h"

#include <cstdlib>
#include <vector>

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include "base/utf8.h"

namespace zvn {
namespace {

constexpr std::string_view DefaultComputerName = "Zelvane computer";

// Empty text counts as blank too, since the search then finds nothing.
bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

std::optional<std::string> host_name() {
    // One byte more than gethostname may fill, and zeroed, so the text stays terminated even when
    // the name is cut.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    return std::string(buffer);
}

std::optional<std::filesystem::path> passwd_home() {
    long const suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion, hence the fixed size.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves `found` null. The entry's
    // strings lie in `buffer`, so the path is copied out before it goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::string> env_text(char const* name) {
    char const* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string computer_name_from(std::optional<std::string> const& host_name) {
    if (host_name && is_valid_utf8(*host_name) && !is_blank(*host_name)) return *host_name;
    if (auto name = env_text("COMPUTERNAME")) return *name;
    if (auto name = env_text("HOSTNAME")) return *name;
    return std::string(DefaultComputerName);
}

std::string computer_name() { return computer_name_from(host_name()); }

std::optional<std::filesystem::path> home_dir() {
    if (char const* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home);
    }
    return passwd_home();
}

}  // namespace zvn
