/*
 * Opens a page in the browser only after check_service_url has accepted it against the configured
 * server address, which is asked for on each call rather than kept here.
 */
#include "commands/pairing_commands.h"

#include "client/url_guard.h"
#include "config/config_store.h"

namespace zvn {

CommandAnswer open_url_command(std::string const& url, UrlOpener const& open) {
    auto config = read_config();
    if (!config) return std::unexpected(std::move(config.error()));
    if (auto trusted = check_service_url(config->serverUrl, url); !trusted) {
        return std::unexpected(std::move(trusted.error()));
    }
    if (auto opened = open(url); !opened) return std::unexpected(std::move(opened.error()));
    return std::string{"null"};
}

}  // namespace zvn
