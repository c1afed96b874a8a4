#pragma once

// The blocking steps of the page's "start_pairing" and "poll_pairing" commands: each runs once per
// command call on a worker thread and hands back the text the command answers with.

#include <expected>
#include <functional>
#include <string>

#include "config/launch_at_login.h"

namespace zvn {

class AppHandle;
class Clock;
class DeviceCredentials;

struct PairingStepsContext {
    DeviceCredentials& credentials;
    Clock const& clock;
    AppHandle& app;
    LaunchAtLoginFacility const& launch_at_login;
    // Makes a change-feed poll due at once (unthrottled), so a new pairing syncs right away.
    std::function<void()> poll_changes_now;
};

// The new pending pairing in its written form (compact JSON, never the secret), or the service
// error's message. Resets the count of "retry" answers first, whatever the outcome.
[[nodiscard]] std::expected<std::string, std::string> start_pairing_blocking(PairingStepsContext const& context);

// One poll: the PairingPollResult as compact JSON, or an error text from config.json or the
// credential store. Keeps the process-wide count of "retry" answers in a row that sets the
// back-off. After an approval it switches launch at login on (unless the user chose), tells the
// page that the state changed and makes a change-feed poll due.
[[nodiscard]] std::expected<std::string, std::string> poll_pairing_blocking(PairingStepsContext const& context);

}  // namespace zvn
