#pragma once

// Self-update. A build that carries an update-signing key (the CMake cache variable
// ZVN_UPDATE_PUBKEY) checks the service for a newer version 30 s after start and about every six
// hours, offers it to the page and the tray, and installs it on request: the package (the new
// program's executable) is downloaded to a private file beside the program, its minisign
// signature checked, and it must be this program for this computer in the offered version
// (update_package.h); only then, with the sync flag, is it put in place of the running one and
// the process restarts into it. The previous program is kept until the new one is up. A build
// without a key (the default, and what a distribution package uses) has updates disabled and
// never checks.
//
// One Updater holds the state for the whole process (process_updater); tests build their own.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/sync_flags.h"
#include "base/clock.h"
#include "updater/minisign.h"
#include "updater/update_fetch.h"
#include "updater/update_manifest.h"
#include "updater/update_status.h"

namespace zvn {

class AppHandle;
class FileOps;
class Random;

inline constexpr std::chrono::seconds UpdateCheckFirstDelay{30};
inline constexpr std::chrono::seconds UpdateCheckPeriod{21600};
inline constexpr std::uint64_t UpdateCheckJitterSeconds = 1800;
inline constexpr std::chrono::seconds SyncLockWaitLimit{30};
inline constexpr std::chrono::milliseconds SyncLockRetryStep{250};

// What the updater works with; the members after `restart` default to the process's own.
struct UpdaterEnv {
    std::shared_ptr<AppHandle> app;
    std::string public_key;  // the build's key text as embedded; blank means no key
    std::string current_version;
    std::filesystem::path program;  // the running executable, which an installation replaces
    // Replaces the process with the new program file; returns only with the reason it could not.
    std::function<std::string()> restart;
    // The configured server URL, read afresh for every check.
    std::function<std::expected<std::string, std::string>()> server_url = configured_server_url();
    Clock const* clock = &system_clock();
    Random* random = nullptr;  // system_random() when none
    FileOps* files = nullptr;  // posix_file_ops() when none
    std::function<void(std::chrono::milliseconds)> sleep = real_sleep();
    DownloadLimits download_limits{};

    [[nodiscard]] static std::function<std::expected<std::string, std::string>()> configured_server_url();
    [[nodiscard]] static std::function<void(std::chrono::milliseconds)> real_sleep();
};

class Updater {
public:
    Updater();  // disabled until set up
    ~Updater();
    Updater(Updater const&) = delete;
    Updater& operator=(Updater const&) = delete;

    // Decides once whether updates are enabled: only with a key that reads as a minisign public
    // key. Logs "Updater disabled: no signing public key configured in this build." without one,
    // "Updater could not start: {}" with one that does not read.
    void setup(UpdaterEnv env);

    [[nodiscard]] UpdateStatus status() const;

    // Asks the service; always answers a status (a failure lands in `error`). Declines, answering
    // the status at once and emitting nothing, when updates are disabled or a check or an
    // installation runs.
    [[nodiscard]] UpdateStatus run_check();

    // Installs the offer of the last check and restarts into it, so success does not return in
    // the real program. A refusal ("Updates are not enabled in this build.", "An update is already
    // installing.", "There is no update to install. Check for updates first.", or the reason this
    // copy cannot replace its program file) changes and emits nothing; any later failure is
    // stored in `error` and announced, and leaves the program file as it was (a restart that
    // fails puts the previous program back).
    [[nodiscard]] std::expected<void, std::string> run_install();

    // The tray's "update" item: with an offer it shows the window (so the progress is seen) and
    // installs, without one it checks. Outcomes reach the user through the state and its events.
    void tray_task(bool has_offer);

    // One pass of the update-check thread: a check, unless an installation runs.
    void check_pass();

private:
    struct State;

    [[nodiscard]] UpdateStatus status_locked() const;
    void emit_state();
    [[nodiscard]] std::expected<void, std::string> fail_install(std::string text);
    [[nodiscard]] std::expected<std::optional<UpdateOffer>, std::string> ask_service() const;
    // The downloaded, verified and checked package, in its private file beside the program.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> fetch_package(UpdateOffer const& offer);

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
    std::unique_ptr<UpdaterEnv> env_;
};

// The process's one updater.
[[nodiscard]] Updater& process_updater();
// Sets up the process's updater and, when updates are enabled, starts the update-check thread.
void setup_updater(UpdaterEnv env);
[[nodiscard]] UpdateStatus current_update_status();

// The update manifest's address under the server URL (every trailing "/" removed), with its
// placeholders "{{target}}", "{{arch}}" and "{{current_version}}" still in it; or
// "Invalid update server address: {}" with the reason.
[[nodiscard]] std::expected<std::string, std::string> update_endpoint(std::string_view server_url);
// The endpoint with its placeholders (literal or percent-encoded) replaced.
[[nodiscard]] std::string fill_update_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                               std::string_view current_version);

// The pause after a pass: the period plus a whole number of seconds below the jitter, drawn
// from a new random UUID's last eight bytes.
[[nodiscard]] std::chrono::seconds next_check_pause(Random& random);

// The update-check thread's body: the first pass after 30 s, then a pass after every pause. It
// runs as long as `sleep` answers true (always, in the program).
void update_check_loop(Updater& updater, Random& random, std::function<bool(std::chrono::seconds)> const& sleep);

// Takes the sync flag, trying every 250 ms for 30 s; none when a sync still holds it then.
[[nodiscard]] std::optional<SyncRunningClaim> wait_for_sync_lock(Clock const& clock,
                                                                 std::function<void(std::chrono::milliseconds)> const& sleep);

}  // namespace zvn
