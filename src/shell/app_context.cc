/*
 * Turns the embedded JSON configuration into an AppContext and builds the page's address from it.
 * Parsing is all or nothing: the record is filled field by field inside one try block, and a
 * missing key or a value of the wrong type throws there and comes back as an error text. page_url
 * joins the scheme, host and window url of a parsed record.
 */
#include "shell/app_context.h"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zvn {

using Json = nlohmann::json;

std::expected<AppContext, std::string> parse_app_context(std::string_view json_text) {
    // The file is ours and fixed at build time; nlohmann's own message is enough to find a typo.
    try {
        Json const doc = Json::parse(json_text);
        AppContext c;
        c.product_name = doc.at("productName").get<std::string>();
        c.version = doc.at("version").get<std::string>();
        c.identifier = doc.at("identifier").get<std::string>();
        auto const& windows = doc.at("windows");
        // Checked before at(0), so an empty list gets this plain message instead of the library's
        // out-of-range text.
        if (windows.size() != 1) return std::unexpected(std::string{"The configuration must declare one window."});
        auto const& w = windows.at(0);
        c.window = WindowSettings{
            .label = w.at("label").get<std::string>(),
            .url = w.at("url").get<std::string>(),
            .title = w.at("title").get<std::string>(),
            .width = w.at("width").get<int>(),
            .height = w.at("height").get<int>(),
            .min_width = w.at("minWidth").get<int>(),
            .min_height = w.at("minHeight").get<int>(),
            .center = w.at("center").get<bool>(),
            .visible = w.at("visible").get<bool>(),
            .resizable = w.at("resizable").get<bool>(),
            .zoom_hotkeys = w.at("zoomHotkeysEnabled").get<bool>(),
        };
        auto const& security = doc.at("security");
        c.page_scheme = security.at("scheme").get<std::string>();
        c.page_host = security.at("host").get<std::string>();
        // An array of pairs keeps the directives in file order; a default nlohmann object would
        // sort them by name.
        for (auto const& d : security.at("csp")) c.csp.emplace_back(d.at(0).get<std::string>(), d.at(1).get<std::string>());
        c.window_icon = doc.at("icons").at("window").get<std::string>();
        auto const& plugins = doc.at("plugins");
        c.link_schemes = plugins.at("deep-link").at("desktop").at("schemes").get<std::vector<std::string>>();
        // Only a missing pubkey falls back to the empty string; a missing updater object still
        // throws.
        c.updater_pubkey = plugins.at("updater").value("pubkey", "");
        return c;
    } catch (std::exception const& e) {
        return std::unexpected(fmt::format("The embedded application configuration is damaged: {}", e.what()));
    }
}

std::string page_url(AppContext const& context) {
    return fmt::format("{}://{}/{}", context.page_scheme, context.page_host, context.window.url);
}

}  // namespace zvn
