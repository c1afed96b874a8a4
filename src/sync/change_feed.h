#pragma once

// The service's feed of account changes: one poll asks what changed since the stored cursor and
// turns the answer into one decision, whether to request a "remote" sync. The poll never fails;
// every failure becomes a delay before the next one.

#include <chrono>
#include <string>

#include "base/uuid.h"
#include "client/service_error.h"
#include "sync/sync_services.h"

namespace zvn {

struct ChangePollOutcome {
    std::chrono::nanoseconds nextPollIn{};  // from the end of this poll
    bool requestSync = false;               // request a "remote" sync
    bool stateChanged = false;              // emit "state-changed"
};

// One poll; runs on the sync worker thread, never during a sync cycle.
[[nodiscard]] ChangePollOutcome poll_changes(SyncServices const& services);

// A failed poll's outcome, after its side effects: a rejected credential disconnects, a pause is
// stored, "not found" marks the feed unavailable.
[[nodiscard]] ChangePollOutcome change_poll_error(SyncServices const& services, Uuid const& device_id,
                                                  std::string const& credential, ServiceError error);

}  // namespace zvn
