#include "platform/opener.h"

#include <gio/gio.h>

namespace zvn {

std::expected<void, std::string> open_with_default_handler(std::string const& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string message = error != nullptr ? error->message : "the default application could not be started";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
}

}  // namespace zvn
