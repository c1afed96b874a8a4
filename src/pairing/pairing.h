#pragma once

// Connecting this computer to an account by a connection code. `start_pairing_request` asks the
// service for a code and keeps it as the pending pairing (its secret in the credential store);
// the user approves the code in the browser; each `claim_pairing` is one poll that claims the
// pairing and, once approved, stores the device credential and the device id.
//
// Both run off the window thread and block on the network. They never send a device credential,
// and never hold `config_lock` while a request is in flight or the credential store is written.

#include <cstdint>
#include <expected>
#include <string>

#include "base/uuid.h"
#include "client/service_error.h"
#include "config/pending_pairing.h"
#include "pairing/pairing_poll.h"

namespace zvn {

class Clock;
class DeviceCredentials;

// The new pending pairing (its written form, without the secret, is what the page receives), or
// the service's error; a failure leaves an earlier pending pairing and its secret as they were.
[[nodiscard]] std::expected<PendingPairing, ServiceError> start_pairing_request(DeviceCredentials& credentials);

// One poll. `retry_count` is the number of "retry" answers in a row before this one (kept by the
// caller). Everything the service or the network does becomes a PairingPollResult; an error text
// comes only from config.json or the credential store.
[[nodiscard]] std::expected<PairingPollResult, std::string> claim_pairing(DeviceCredentials& credentials,
                                                                         Clock const& clock,
                                                                         std::uint32_t retry_count);

// Forgets the pending pairing when it is still the one with this id (a newer request stays), and
// then its secret in the credential store.
[[nodiscard]] std::expected<void, std::string> clear_pending_pairing(DeviceCredentials& credentials,
                                                                   Uuid const& pairing_id);

}  // namespace zvn
