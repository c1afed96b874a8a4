#pragma once

// Opening a URL, file or folder with the desktop's default handler for it (the browser, the file
// manager). Launched through GIO, never through a shell command line, so no character of the
// address can become a command.

#include <expected>
#include <string>

namespace zvn {

// `uri` is an absolute URI ("https://...", "file:///..."). Fails with GIO's own description.
[[nodiscard]] std::expected<void, std::string> open_with_default_handler(std::string const& uri);

}  // namespace zvn
