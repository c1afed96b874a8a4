#pragma once

// One running instance per user. The first launch takes an flock on a lock file and listens on a
// Unix socket beside it; a later launch finds the lock taken, sends its arguments and working
// directory over the socket, waits for the acknowledgement and ends. The lock dies with its
// holder, so a crashed instance never blocks the next start, and the socket accepts only peers of
// the same user, so another user cannot bring our window up or feed us links.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zvn {

struct LaunchRequest {
    std::vector<std::string> args;  // program path first
    std::string working_dir;
};

// The per-user folder of the lock and the socket (and other small private files of the running
// program): $XDG_RUNTIME_DIR/com.zelvane.desktop when the runtime folder is set, absolute, this
// user's and writable, else <temporary folder>/com.zelvane.desktop-<uid>. Created 0700; refused
// when it is not a real folder owned by this user or others may enter it.
struct InstanceDir {
    std::filesystem::path path;
    std::optional<std::string> fallback;  // why the runtime folder was set but not used
};
[[nodiscard]] std::expected<InstanceDir, std::string> locate_instance_dir();
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_dir();
// The same checks for a given folder (tests use their own).
[[nodiscard]] std::expected<void, std::string> ensure_private_dir(std::filesystem::path const& dir);

// The running instance's end: holds the lock and the listening socket for its whole life.
class InstanceListener {
public:
    InstanceListener(InstanceListener&&) noexcept;
    InstanceListener& operator=(InstanceListener&&) noexcept;
    ~InstanceListener();  // stops serving; the program never gets here, tests do

    // Serves later launches on a thread of its own: each request from a peer of this user is
    // passed to `on_launch` (on that thread) and then acknowledged. Call once.
    void serve(std::function<void(LaunchRequest)> on_launch);

    struct Impl;
    explicit InstanceListener(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// This launch was handed to the running instance, which acknowledged it.
struct HandedOver {};

using InstanceClaim = std::variant<InstanceListener, HandedOver>;

// Becomes the running instance, or hands `me` to the one that runs. `patience` bounds the wait for
// a running instance that holds the lock but does not answer (it may be starting or ending).
[[nodiscard]] std::expected<InstanceClaim, std::string> claim_single_instance(
    std::filesystem::path const& dir, LaunchRequest const& me,
    std::chrono::milliseconds patience = std::chrono::seconds{10});

// The wire form of a request (exposed for tests of malformed input).
[[nodiscard]] std::string encode_launch_request(LaunchRequest const& request);
[[nodiscard]] std::expected<LaunchRequest, std::string> decode_launch_request(std::string_view bytes);

}  // namespace zvn
