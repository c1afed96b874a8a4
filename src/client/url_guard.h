#pragma once

// Which addresses the program opens or fetches.

#include <expected>
#include <string>
#include <string_view>

namespace zvn {

// The page may have the browser open a URL only on the configured service's own origin (scheme,
// host and effective port). Fails with "Zelvane refused to open an invalid URL.",
// "The configured server URL is invalid." or "Zelvane refused to open an untrusted URL.".
// Only http and https URLs with a host count as a service address.
[[nodiscard]] std::expected<void, std::string> check_service_url(std::string_view server_url,
                                                                 std::string_view url);

// Addresses that the service hands out (uploads, downloads) and the hops of their redirects:
// https, or plain http only to this computer (a local test or development server), never
// another scheme such as file:.
[[nodiscard]] bool is_allowed_transfer_url(std::string_view url);

// The server URL that the device credential and the pairing secret travel to: the same rule.
[[nodiscard]] bool is_allowed_server_url(std::string_view url);

}  // namespace zvn
