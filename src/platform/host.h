#pragma once

// What the program asks of the computer it runs on: its name, the user's home folder, and the
// platform and architecture texts sent in the start-up log line, diagnostics, pairing and updates.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zvn {

inline constexpr std::string_view PlatformName = "linux";

#if defined(__x86_64__)
inline constexpr std::string_view ArchitectureName = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view ArchitectureName = "aarch64";
#else
#error "Unsupported architecture: give it a name here"
#endif

// The computer's name: the host name when it is valid UTF-8 and not blank (used untrimmed); else
// COMPUTERNAME, then HOSTNAME, when set and valid UTF-8 (even empty); else "Zelvane computer".
[[nodiscard]] std::string computer_name();
// The same rule for a given host-name lookup result (std::nullopt: the lookup failed).
[[nodiscard]] std::string computer_name_from(std::optional<std::string> const& host_name);

// $HOME when set and not empty, else the home folder of the user's passwd entry.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// The value of an environment variable when it is set and valid UTF-8, empty included.
[[nodiscard]] std::optional<std::string> env_text(char const* name);

}  // namespace zvn
