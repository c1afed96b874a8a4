#pragma once

// Deep links of the "zelvane" scheme and the check that decides whether a pairing-complete link
// may act. A link comes from outside (the browser, any program that opens a URL), so everything
// here fails closed: whatever does not parse or does not match is dropped without a trace.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/uuid.h"
#include "config/pending_pairing.h"

namespace zvn {

// The pairing id of a "zelvane://pairing-complete?pairingId=<uuid>" link; none when the text is
// not such a link. The scheme is compared without letter case, the host with it; only the first
// "pairingId" pair counts; the id may be in any of the standard UUID text forms.
[[nodiscard]] std::optional<Uuid> pairing_complete_link_id(std::string_view link);

// True when `id` is the pending pairing's id and the pairing has not expired (the clock is read
// only when the ids are equal).
[[nodiscard]] bool pending_pairing_matches(Uuid const& id, PendingPairing const& pending, Clock const& clock);

// True when the arguments (program path first) hold exactly "--hidden" as a whole argument.
[[nodiscard]] bool has_hidden_argument(std::span<std::string const> args);

// The link a launch carries: the single argument after the program path, when it has the scheme
// "zelvane"; none otherwise (also when further arguments follow it).
[[nodiscard]] std::optional<std::string> launch_link(std::span<std::string const> args);

}  // namespace zvn
