#pragma once

// Deep links of the "zelvane" scheme and the check that decides whether a pairing-complete link
// may act. A link comes from outside (the browser, any program that opens a URL), so everything
// here fails closed: whatever does not parse or does not match is dropped without a trace.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace zvn {

// The pairing id of a "zelvane://pairing-complete?pairingId=<uuid>" link, as hyphenated
// lower-case UUID text; none when the text is not such a link. The scheme is compared without
// letter case, the host with it; only the first "pairingId" pair counts; the UUID may be written
// hyphenated, as 32 hex digits, in braces or as "urn:uuid:..." in either case.
[[nodiscard]] std::optional<std::string> pairing_complete_link_id(std::string_view link);

// A pending pairing matches when its id equals `id` (all 128 bits, whatever its text form) and
// the clock's UTC time is strictly earlier than `expires_at`: a pairing is expired at its expiry
// time itself. The clock is read only when the ids are equal.
[[nodiscard]] bool pending_pairing_matches(std::string_view id, std::string_view pending_pairing_id,
                                           UtcTime expires_at, Clock const& clock);

// UUID text in any of its standard forms as hyphenated lower-case text; none when it is not one.
[[nodiscard]] std::optional<std::string> canonical_uuid(std::string_view text);

// True when the arguments (program path first) hold exactly "--hidden" as a whole argument.
[[nodiscard]] bool has_hidden_argument(std::span<std::string const> args);

// The link a launch carries: the single argument after the program path, when it has the scheme
// "zelvane"; none otherwise (also when further arguments follow it).
[[nodiscard]] std::optional<std::string> launch_link(std::span<std::string const> args);

}  // namespace zvn
