#include "graphics/graphics_state.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/reply_reader.h"
#include "config/atomic_write.h"
#include "config/folders.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

constexpr char const* StateFileName = "graphics-state.json";

json::Read<TrackedGraphic> read_tracked_graphic(json::Node const& node) {
    ReplyReader reader{node, "struct TrackedGraphic", {"id", "path", "sha256", "name", "collection"}};
    TrackedGraphic item;
    item.id = reader.required("id", read_uuid);
    item.path = reader.required("path", read_string);
    item.sha256 = reader.required("sha256", read_string);
    item.name = reader.required("name", read_string);
    item.collection = reader.required("collection", read_string);
    return std::move(reader).finish(std::move(item));
}

json::Read<HeldGraphic> read_held_graphic(json::Node const& node) {
    ReplyReader reader{node, "struct HeldGraphic", {"path", "sha256", "reason"}};
    HeldGraphic held;
    held.path = reader.required("path", read_string);
    held.sha256 = reader.required("sha256", read_string);
    held.reason = reader.required("reason", read_string);
    return std::move(reader).finish(std::move(held));
}

json::Read<std::vector<TrackedGraphic>> read_tracked_list(json::Node const& node) {
    return read_list(node, read_tracked_graphic);
}

json::Read<std::vector<HeldGraphic>> read_held_list(json::Node const& node) {
    return read_list(node, read_held_graphic);
}

}  // namespace

json::Read<GraphicsState> read_graphics_state(json::Node const& node) {
    ReplyReader reader{node, "struct GraphicsState", {"deviceId", "items", "held"}};
    GraphicsState state;
    state.deviceId = reader.optional("deviceId", read_uuid);
    state.items = reader.defaulted("items", read_tracked_list, {});
    state.held = reader.defaulted("held", read_held_list, {});
    return std::move(reader).finish(std::move(state));
}

nlohmann::ordered_json to_json(GraphicsState const& state) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (auto const& item : state.items) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["id"] = to_string(item.id);
        entry["path"] = item.path;
        entry["sha256"] = item.sha256;
        entry["name"] = item.name;
        entry["collection"] = item.collection;
        items.push_back(std::move(entry));
    }
    nlohmann::ordered_json held = nlohmann::ordered_json::array();
    for (auto const& entry : state.held) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["path"] = entry.path;
        out["sha256"] = entry.sha256;
        out["reason"] = entry.reason;
        held.push_back(std::move(out));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["deviceId"] = state.deviceId ? nlohmann::ordered_json(to_string(*state.deviceId)) : nullptr;
    out["items"] = std::move(items);
    out["held"] = std::move(held);
    return out;
}

std::expected<std::filesystem::path, std::string> graphics_state_path() {
    auto dir = app_data_dir();
    if (!dir) {
        return std::unexpected(std::move(dir.error()));
    }
    return *dir / StateFileName;
}

std::expected<GraphicsState, std::string> load_graphics_state() {
    auto path = graphics_state_path();
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    std::error_code error;
    if (auto const status = std::filesystem::status(*path, error); error || !std::filesystem::exists(status)) {
        return GraphicsState{};
    }
    auto bytes = read_whole_file(*path, StateFileMaxBytes);
    if (!bytes) {
        return std::unexpected(std::move(bytes.error()));
    }
    auto const parse_failed = [&](json::ReadError const& reason) {
        return std::unexpected(fmt::format("Could not parse {}: {}", path->string(), reason.text()));
    };
    auto document = json::parse(*bytes);
    if (!document) {
        return parse_failed(document.error());
    }
    auto state = read_graphics_state(document->root());
    if (!state) {
        return parse_failed(state.error());
    }
    return std::move(*state);
}

std::expected<void, std::string> save_graphics_state(GraphicsState const& state) {
    auto path = graphics_state_path();
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    return write_json_atomic(*path, to_json(state));
}

}  // namespace zvn
