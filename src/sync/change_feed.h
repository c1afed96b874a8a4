#pragma once

// The service's feed of account changes: one poll asks what changed since the stored cursor and
// turns the answer into one decision, whether to request a "remote" sync. The poll never fails;
// every failure becomes a delay before the next one.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "base/uuid.h"
#include "client/api_client.h"
#include "client/service_error.h"
#include "sync/sync_services.h"

namespace zvn {

struct ChangePollOutcome {
    std::chrono::nanoseconds nextPollIn{};  // from the end of this poll
    bool requestSync = false;               // request a "remote" sync
    bool stateChanged = false;              // emit "state-changed"
};

// The feed's client, kept from one poll to the next by the worker: an idle program polls every
// 30 s, and on the connection the last poll left open a poll is one request and its answer, not a
// new connection each time. The client is built anew whenever the server URL or the credential
// is not the one it was built with (a re-pairing, a disconnect, another server), and after a
// failed request, so that a broken connection is never kept. A connection the service has closed
// meanwhile is noticed by the HTTP layer, which opens a new one.
class ChangeFeedLink {
public:
    [[nodiscard]] std::expected<ApiClient*, ServiceError> client_for(std::string const& server_url,
                                                                    std::string const& credential);
    void drop() { client_.reset(); }

private:
    std::optional<ApiClient> client_;
    std::string server_url_;
    std::string credential_;
};

// One poll; runs on the sync worker thread, never during a sync cycle.
[[nodiscard]] ChangePollOutcome poll_changes(SyncServices const& services, ChangeFeedLink& link);
// The same on a link of its own, whose connection ends with the poll.
[[nodiscard]] ChangePollOutcome poll_changes(SyncServices const& services);

// A failed poll's outcome, after its side effects: a rejected credential disconnects, a pause is
// stored, "not found" marks the feed unavailable.
[[nodiscard]] ChangePollOutcome change_poll_error(SyncServices const& services, Uuid const& device_id,
                                                  std::string const& credential, ServiceError error);

}  // namespace zvn
