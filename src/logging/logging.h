#pragma once

// The program's log: one rotating file, "zvn-desktop.log", in the per-user log folder.
//
// Callers log through `log_error` ... `log_debug` with a target and a fmt format string:
//
//     log_info(DeferredTarget, "A file is in use; waiting to write {} ({}).", name, adapter);
//
// Until `init_logging` succeeds (and in tests) records go nowhere, unless a test has set a tap.
// Records below their target's level are dropped before the message is formatted; every
// message passes through `redact_log_text` before it is written.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace zvn {

enum class LogLevel : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };

// The program's own targets are "zvn_desktop_lib::" and the module name.
inline constexpr std::string_view ProgramTarget = "zvn_desktop_lib";
// Records of the HTTP client library (libcurl) and of the protocol layer beneath it; the service
// client forwards what they report under these targets. Both are written from Warn up.
inline constexpr std::string_view HttpClientTarget = "curl";
inline constexpr std::string_view HttpProtocolTarget = "curl::protocol";

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view log_level_name(LogLevel level);

// The lowest level written for a target: the entry of the longest listed target that is the
// target itself or a parent of it ("a::b" is below "a"); Info when none is listed. Never more
// verbose than Info.
[[nodiscard]] LogLevel log_level_for_target(std::string_view target);
[[nodiscard]] bool log_enabled(LogLevel level, std::string_view target);

// One line without its line feed: the UTC time "%Y-%m-%dT%H:%M:%SZ", the level left-aligned in
// five characters, the target and the redacted message, separated by single spaces.
[[nodiscard]] std::string format_log_line(std::chrono::system_clock::time_point at, LogLevel level,
                                          std::string_view target, std::string_view message);

// Writes one record that passed the level filter (use the log_* functions below).
void write_log_record(LogLevel level, std::string_view target, std::string_view message);

template <class... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!log_enabled(level, target)) return;
    write_log_record(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Debug, target, format, std::forward<Args>(args)...);
}

// Creates `folder` with its parents, opens "zvn-desktop.log" for appending and installs the
// process's log writer. Fails with the I/O error text, or when logging was started already;
// then nothing is installed and the program runs on without a log. The shell reports the error
// as "Could not start logging: {}".
[[nodiscard]] std::expected<void, std::string> init_logging(std::filesystem::path const& folder);

// Wraps the current terminate handler: an uncaught exception in any thread first writes an
// Error record "panic: {}" (target zvn_desktop_lib::logging) with its description, then the
// previous handler runs. Install only after `init_logging` succeeded.
void install_log_crash_hook();

// For tests: every record that passes the level filter is also handed, as its formatted line,
// to the tap (tests/support/log_capture.h). An empty function removes it.
using LogTap = std::function<void(LogLevel level, std::string_view target, std::string_view line)>;
void set_log_tap(LogTap tap);

}  // namespace zvn
