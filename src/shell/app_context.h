#pragma once

// The application's embedded configuration (app-config/zelvane.conf.json) as a record: identity,
// the one window, the page's scheme and security policy, the link scheme and the update key. It
// is compiled into the program, so a parse failure means a broken build, reported at start-up.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvn {

struct WindowSettings {
    std::string label;
    std::string url;  // the page's key without the leading "/"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool center = true;
    bool visible = false;
    bool resizable = true;
    bool zoom_hotkeys = false;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    WindowSettings window;
    std::string page_scheme;  // the program's own scheme the page is served from
    std::string page_host;
    std::vector<std::pair<std::string, std::string>> csp;  // directive, sources; in order
    std::string window_icon;                                // key of the icon under app-config/
    std::vector<std::string> link_schemes;
    // The program puts its build inputs here (base/build_info.h): the version and the update key.
    std::string updater_pubkey;  // empty: updates are off in this build
};

[[nodiscard]] std::expected<AppContext, std::string> parse_app_context(std::string_view json_text);

// The page's address, e.g. "zelvane-app://main/index.html".
[[nodiscard]] std::string page_url(AppContext const& context);

}  // namespace zvn
