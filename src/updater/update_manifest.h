#pragma once

// The update service's manifest: what a check reads from a successful answer, and the offer it
// makes of it. Either form is accepted: per-platform packages under "platforms" keyed by
// "<target>-<arch>", or one package in the top-level "url" and "signature".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/semver.h"
#include "updater/update_status.h"

namespace zvn {

// An update that the service offers and this computer can take: the page's record and the
// package with its minisign signature (the Base64 text of a .minisig file).
struct UpdateOffer {
    UpdateInfo info;
    std::string url;
    std::string signature;
};

// None when the manifest's version is not above `running`; else the offer for `platform_key`.
// Fails with the decoder's text, "invalid value for `pub_date`: ...", the missing `url` or
// `signature` text of the flat form, or the missing-platform text.
[[nodiscard]] std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(
    std::string_view body, SemVer const& running, std::string_view platform_key);

// An RFC 3339 time as the page shows an offer's date: the date, the hour without a leading zero,
// minutes and seconds, the fraction without trailing zeros (at least one digit) and the offset
// with seconds: "2025-01-15T09:05:07.25+02:00" gives "2025-01-15 9:05:07.25 +02:00:00".
[[nodiscard]] std::expected<std::string, std::string> offer_date_text(std::string_view rfc3339);

}  // namespace zvn
