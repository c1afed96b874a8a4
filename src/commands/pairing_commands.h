#pragma once

// "open_url": the page has the browser open a page of the configured service (the pairing's
// verification page, the website's settings). Any other origin is refused, so a page script or a
// crafted link cannot make the program open an arbitrary address. "start_pairing" and
// "poll_pairing" are the pairing steps (pairing/pairing_steps.h) as they stand.

#include <expected>
#include <functional>
#include <string>

#include "shell/page_bridge.h"

namespace zvn {

using UrlOpener = std::function<std::expected<void, std::string>(std::string const& url)>;

// null, config.json's read error, the guard's sentence, or the opener's own failure text.
[[nodiscard]] CommandAnswer open_url_command(std::string const& url, UrlOpener const& open);

}  // namespace zvn
