/*
 * Checks calls coming from the page and writes replies and events as JSON text for it. Finished
 * items wait in PageQueue, events under the key that superseding_key gives them, until one take on
 * the main thread collects the batch for delivery_script. Values and payloads are spliced in as
 * text, so they must already be JSON.
 */
#include "shell/page_bridge.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace zvn {

using Json = nlohmann::json;

std::expected<PageCall, std::string> parse_page_call(std::string_view message) {
    Json const doc = Json::parse(message, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected("The page message is not a JSON object.");
    auto const id = doc.find("id");
    auto const command = doc.find("command");
    // Only a JSON integer above zero passes: 7 does, while 0, -7, 7.0 and "7" are refused.
    if (id == doc.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) {
        return std::unexpected("The page message has no call id.");
    }
    if (command == doc.end() || !command->is_string()) return std::unexpected("The page message names no command.");
    PageCall call{id->get<std::uint64_t>(), command->get<std::string>(), "{}"};
    // Missing or null args keep the "{}" default; an array or a number passes too, as the shape is
    // not checked here.
    if (auto const args = doc.find("args"); args != doc.end() && !args->is_null()) call.args_json = args->dump();
    return call;
}

std::string reply_item(std::uint64_t id, CommandAnswer const& answer) {
    // The value is spliced in as written: it is the command's own compact JSON.
    if (answer) return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":)" + *answer + "}";
    Json const error = answer.error();
    // By default dump throws on invalid UTF-8; replacing the bad bytes still gives the page an
    // answer.
    return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":)" +
           error.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

std::expected<std::string, std::string> event_item(std::string_view event, std::string_view payload_json) {
    if (!Json::accept(payload_json)) return std::unexpected("The event payload is not JSON.");
    Json const name = std::string{event};
    return R"({"event":)" + name.dump(-1, ' ', false, Json::error_handler_t::replace) + R"(,"payload":)" +
           std::string{payload_json} + "}";
}

std::string delivery_script(std::vector<std::string> const& items) {
    std::string script = "window.__zelvaneDeliver([";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) script += ',';
        script += items[i];
    }
    return script + "]);";
}

std::string superseding_key(std::string_view event, std::string_view payload_json) {
    if (event != "sync-progress") return {};
    Json const payload = Json::parse(payload_json, nullptr, false);
    if (!payload.is_object()) return {};
    auto const phase = payload.find("phase");
    return phase != payload.end() && phase->is_string() ? "sync-progress:" + phase->get<std::string>() : std::string{};
}

bool PageQueue::push(std::string item, std::string key) {
    std::lock_guard lock(mutex_);
    if (!key.empty()) {
        // A run reports progress thousands of times in a burst; the page needs only the last.
        if (auto const older = std::ranges::find(keys_, key); older != keys_.end()) {
            // The index is taken before either erase, and both vectors lose the same position, so
            // items_ and keys_ stay aligned.
            auto const at = older - keys_.begin();
            items_.erase(items_.begin() + at);
            keys_.erase(older);
        }
    }
    items_.push_back(std::move(item));
    keys_.push_back(std::move(key));
    if (scheduled_) return false;
    scheduled_ = true;
    return true;
}

std::vector<std::string> PageQueue::take() {
    std::lock_guard lock(mutex_);
    // Reset under the lock that empties the queue, so the next push returns true and gets a take
    // of its own.
    scheduled_ = false;
    keys_.clear();
    return std::exchange(items_, {});
}

}  // namespace zvn
