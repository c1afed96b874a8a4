/*
 * Loads and saves the state of the graphics sync as one JSON file in the app data folder, and
 * keeps the last state read in memory. A load takes the file's version first and hands out the
 * remembered state while that version matches. Otherwise it reads and parses the file, and
 * remembers the result only if the file held still meanwhile. Changes recorded in the separate
 * sent file are folded in on the way out of every successful load, so the remembered state stays
 * as the file had it. A save writes the state first and only then drops that sent file.
 */
#include "graphics/graphics_state.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/reply_reader.h"
#include "config/atomic_write.h"
#include "config/folders.h"
#include "graphics/graphic_hash_cache.h"
#include "graphics/graphics_sent.h"
#include "platform/file_version.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

constexpr char const* StateFileName = "graphics-state.json";

// A state read from a file modified just before the read is not kept for the next load: the file
// could change again in place without moving its times.
bool settled_before(FileVersion const& identity, std::chrono::system_clock::time_point read_at) {
    // The system clock counts from the Unix epoch, so in nanoseconds it can be compared with the
    // file's modification time.
    auto const read_at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(read_at.time_since_epoch()).count();
    return settled_when_read(identity.modifiedNs, read_at_ns);
}

// The state this process last read, while its file stays the one it was read from: a sync run of
// thousands of graphics that changed nothing neither reads nor writes the file. The sync and the
// page's status list load at once, hence the lock. Every save replaces the file whole (a new
// inode), and a change in place moves its times, so its version tells the two apart.
struct RememberedState {
    // Guards the three fields below, which must change together: a state paired with another
    // file's version would be handed out as current.
    std::mutex mutex;
    std::filesystem::path path;
    // Empty while nothing is remembered, and an empty optional equals no version, so every lookup
    // then misses.
    std::optional<FileVersion> identity;
    std::shared_ptr<GraphicsState const> state;
};

RememberedState& remembered_states() {
    static RememberedState instance;
    return instance;
}

std::shared_ptr<GraphicsState const> remembered_state(std::filesystem::path const& path,
                                                      FileVersion const& identity) {
    auto& r = remembered_states();
    std::lock_guard lock(r.mutex);
    if (r.identity != identity || r.path != path) return nullptr;
    // The pointer is copied under the lock, but the state behind it is const, so callers read it
    // without the lock even after another load has replaced it here.
    return r.state;
}

// Holds one state at a time, the new one displacing the last. `identity` must be the version the
// file had when `state` was read from it, without the sent entries folded in.
void remember_state(std::filesystem::path const& path, FileVersion const& identity,
                    std::shared_ptr<GraphicsState const> state) {
    auto& r = remembered_states();
    std::lock_guard lock(r.mutex);
    r.path = path;
    r.identity = identity;
    r.state = std::move(state);
}

// Relaxed order is enough, as the counter guards no other data.
std::atomic<std::uint64_t> state_reads{0};

json::Read<HeldGraphic> read_held_graphic(json::Node const& node) {
    ReplyReader reader{node, "struct HeldGraphic", {"path", "sha256", "reason"}};
    HeldGraphic held;
    held.path = reader.required("path", read_string);
    held.sha256 = reader.required("sha256", read_string);
    held.reason = reader.required("reason", read_string);
    return std::move(reader).finish(std::move(held));
}

json::Read<SkippedGraphic> read_skipped_graphic(json::Node const& node) {
    ReplyReader reader{node, "struct SkippedGraphic", {"id", "path", "name", "collection"}};
    SkippedGraphic item;
    item.id = reader.required("id", read_uuid);
    item.path = reader.required("path", read_string);
    item.name = reader.required("name", read_string);
    item.collection = reader.required("collection", read_string);
    return std::move(reader).finish(std::move(item));
}

json::Read<std::vector<SkippedGraphic>> read_skipped_list(json::Node const& node) {
    return read_list(node, read_skipped_graphic);
}

json::Read<std::vector<TrackedGraphic>> read_tracked_list(json::Node const& node) {
    return read_list(node, read_tracked_graphic);
}

json::Read<std::vector<HeldGraphic>> read_held_list(json::Node const& node) {
    return read_list(node, read_held_graphic);
}

}  // namespace

// Also reads the "before" and "after" graphics of the sent file, so a change of these fields
// changes both files. The keys must stay the same as those `to_json` writes.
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

nlohmann::ordered_json to_json(TrackedGraphic const& item) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = to_string(item.id);
    entry["path"] = item.path;
    entry["sha256"] = item.sha256;
    entry["name"] = item.name;
    entry["collection"] = item.collection;
    return entry;
}

json::Read<GraphicsState> read_graphics_state(json::Node const& node) {
    ReplyReader reader{node, "struct GraphicsState", {"deviceId", "folderIdentity", "items", "held", "skipped"}};
    GraphicsState state;
    state.deviceId = reader.optional("deviceId", read_uuid);
    // An identity that does not read is as good as none: the next run records the folder's own.
    if (auto identity = reader.optional("folderIdentity", read_string))
        state.folderIdentity = parse_folder_identity(*identity);
    // The three lists default to empty, so a file that lacks one of them still loads.
    state.items = reader.defaulted("items", read_tracked_list, {});
    state.held = reader.defaulted("held", read_held_list, {});
    state.skipped = reader.defaulted("skipped", read_skipped_list, {});
    return std::move(reader).finish(std::move(state));
}

nlohmann::ordered_json to_json(GraphicsState const& state) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (auto const& item : state.items) items.push_back(to_json(item));
    nlohmann::ordered_json held = nlohmann::ordered_json::array();
    for (auto const& entry : state.held) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["path"] = entry.path;
        out["sha256"] = entry.sha256;
        out["reason"] = entry.reason;
        held.push_back(std::move(out));
    }
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (auto const& entry : state.skipped) {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["id"] = to_string(entry.id);
        out["path"] = entry.path;
        out["name"] = entry.name;
        out["collection"] = entry.collection;
        skipped.push_back(std::move(out));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // A missing device id is written as null, while a missing folder identity leaves its key out;
    // both are read back as optional.
    out["deviceId"] = state.deviceId ? nlohmann::ordered_json(to_string(*state.deviceId)) : nullptr;
    if (state.folderIdentity) out["folderIdentity"] = to_string(*state.folderIdentity);
    out["items"] = std::move(items);
    out["held"] = std::move(held);
    out["skipped"] = std::move(skipped);
    return out;
}

std::expected<std::filesystem::path, std::string> graphics_state_path() {
    auto dir = app_data_dir();
    if (!dir) {
        return std::unexpected(std::move(dir.error()));
    }
    return *dir / StateFileName;
}

std::expected<std::shared_ptr<GraphicsState const>, std::string> load_shared_graphics_state() {
    auto path = graphics_state_path();
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    // Taken before the version and the bytes, so that a write during the read counts as too recent
    // to remember.
    auto const started = std::chrono::system_clock::now();
    auto const before = file_version_of(*path);
    if (!before) {
        // With no file version to go by, as before the first save, the load starts from an empty
        // state instead of failing. Entries a killed run had recorded are still folded in.
        return with_sent_graphics(std::make_shared<GraphicsState const>());
    }
    if (auto remembered = remembered_state(*path, *before)) {
        return with_sent_graphics(std::move(remembered));
    }
    auto bytes = read_whole_file(*path, StateFileMaxBytes);
    // Counted before the result is checked, so a failed read counts too.
    state_reads.fetch_add(1, std::memory_order_relaxed);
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
    auto read = read_graphics_state(document->root());
    if (!read) {
        return parse_failed(read.error());
    }
    auto state = std::make_shared<GraphicsState const>(std::move(*read));
    // The second look at the version ties the bytes to it. If the file has version A at first and
    // is replaced by B before the read, the bytes are B's; the version is now B, not A, so nothing
    // is remembered. The state is returned either way, and the next load reads again.
    if (settled_before(*before, started) && file_version_of(*path) == before) {
        remember_state(*path, *before, state);
    }
    return with_sent_graphics(std::move(state));
}

std::expected<GraphicsState, std::string> load_graphics_state() {
    auto state = load_shared_graphics_state();
    if (!state) {
        return std::unexpected(std::move(state.error()));
    }
    // Copies the whole state, so the caller can change it without touching the shared one.
    return **state;
}

std::uint64_t graphics_state_reads() { return state_reads.load(std::memory_order_relaxed); }

void forget_loaded_graphics_state() {
    auto& r = remembered_states();
    std::lock_guard lock(r.mutex);
    // Clearing the version is enough to make the next load read the file, so the path may stay.
    // States already handed out live on through their own pointers.
    r.identity.reset();
    r.state.reset();
}

std::expected<void, std::string> save_graphics_state(GraphicsState const& state) {
    auto path = graphics_state_path();
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    // The order matters: a failed write returns here with the sent file still in place, so the
    // next load can fold its entries in again. `state` must already hold those entries, since they
    // are removed once it is written.
    if (auto written = write_json_atomic(*path, to_json(state)); !written) return written;
    forget_sent_graphics();  // the state holds them now
    return {};
}

}  // namespace zvn
