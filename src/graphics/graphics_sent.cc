#include "graphics/graphics_sent.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/reply_reader.h"
#include "config/atomic_write.h"
#include "config/folders.h"
#include "platform/file_ops.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

constexpr char const* SentFileName = "graphics-sent.json";

struct SentRecord {
    std::optional<Uuid> deviceId;
    std::vector<SentGraphic> sent;
};

std::expected<std::filesystem::path, std::string> sent_path() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / SentFileName;
}

json::Read<SentGraphic> read_sent_graphic(json::Node const& node) {
    ReplyReader reader{node, "struct SentGraphic", {"before", "after"}};
    SentGraphic sent;
    sent.before = reader.optional("before", read_tracked_graphic);
    sent.after = reader.required("after", read_tracked_graphic);
    return std::move(reader).finish(std::move(sent));
}

json::Read<std::vector<SentGraphic>> read_sent_list(json::Node const& node) {
    return read_list(node, read_sent_graphic);
}

json::Read<SentRecord> read_sent_record(json::Node const& node) {
    ReplyReader reader{node, "struct SentGraphics", {"deviceId", "sent"}};
    SentRecord record;
    record.deviceId = reader.optional("deviceId", read_uuid);
    record.sent = reader.defaulted("sent", read_sent_list, {});
    return std::move(reader).finish(std::move(record));
}

// What the file records; nothing when it is missing or cannot be read: the state as saved is
// then all there is, as it was before entries were recorded at all.
SentRecord load_sent() {
    auto const path = sent_path();
    if (!path || !entry_exists(*path)) return {};
    auto const bytes = read_whole_file(*path, StateFileMaxBytes);
    if (!bytes) return {};
    auto const document = json::parse(*bytes);
    if (!document) return {};
    auto record = read_sent_record(document->root());
    return record ? std::move(*record) : SentRecord{};
}

nlohmann::ordered_json sent_json(SentRecord const& record) {
    auto sent = nlohmann::ordered_json::array();
    for (auto const& entry : record.sent) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["before"] = entry.before ? to_json(*entry.before) : nlohmann::ordered_json(nullptr);
        out["after"] = to_json(entry.after);
        sent.push_back(std::move(out));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["deviceId"] = record.deviceId ? nlohmann::ordered_json(to_string(*record.deviceId)) : nullptr;
    out["sent"] = std::move(sent);
    return out;
}

// An edit or a move applies to the graphic as it was sent from. A new graphic applies while the
// state does not know its id; whatever the state still tracked or held at its path, the run that
// sent it had let go of (a conflict, a graphic deleted in the library).
void fold_sent(GraphicsState& state, SentGraphic const& sent) {
    auto const tracked = std::ranges::find(state.items, sent.after.id, &TrackedGraphic::id);
    if (sent.before) {
        if (tracked != state.items.end() && *tracked == *sent.before) *tracked = sent.after;
        return;
    }
    if (tracked != state.items.end()) return;
    std::erase_if(state.items, [&](TrackedGraphic const& item) { return item.path == sent.after.path; });
    std::erase_if(state.held, [&](HeldGraphic const& held) { return held.path == sent.after.path; });
    state.items.push_back(sent.after);
}

}  // namespace

std::expected<void, std::string> remember_sent_graphic(Uuid const& device, SentGraphic sent) {
    auto const path = sent_path();
    if (!path) return std::unexpected(path.error());
    auto record = load_sent();
    if (record.deviceId != device) record = SentRecord{device, {}};
    record.sent.push_back(std::move(sent));
    return write_json_atomic(*path, sent_json(record));
}

std::shared_ptr<GraphicsState const> with_sent_graphics(std::shared_ptr<GraphicsState const> state) {
    auto const record = load_sent();
    if (record.sent.empty() || !record.deviceId) return state;
    // A state never saved yet (the first run, killed before its save) is the empty one.
    bool const fresh = !state->deviceId && state->items.empty() && state->held.empty();
    if (record.deviceId != state->deviceId && !fresh) return state;
    auto folded = *state;
    folded.deviceId = record.deviceId;
    for (auto const& sent : record.sent) fold_sent(folded, sent);
    if (folded == *state) return state;
    return std::make_shared<GraphicsState const>(std::move(folded));
}

bool sent_graphics_recorded() {
    auto const path = sent_path();
    return path && entry_exists(*path);
}

void forget_sent_graphics() {
    if (auto const path = sent_path()) (void)posix_file_ops().remove(*path);
}

}  // namespace zvn
