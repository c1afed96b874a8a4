/*
 * Converts between the bytes of config.json and an AppConfig. Parsing fills a record with
 * defaults, then looks up each member of the root object in a constant table whose typed readers
 * store straight into that record; the first error ends the parse and discards it. Writing does
 * not use the table: to_json builds the object by hand. A new key therefore needs a struct member,
 * a table row and a line in to_json. Without the row a stored value is ignored on load, and
 * without the line it is lost on save.
 */
#include "config/app_config.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "platform/host.h"

#ifndef ZVN_DEFAULT_SERVER_URL
#error "ZVN_DEFAULT_SERVER_URL must name the service's HTTPS origin (CMake cache variable ZVN_SERVER_URL)"
#endif

namespace zvn {
namespace {

// The text is stored with the adapter, so a record that already has an "adapters" key keeps the
// wording it was saved with.
constexpr std::string_view LightBurnReason = "Waiting for the supported LightBurn integration specification.";

// Value readers, one per JSON form of the table of keys.
json::Read<std::string> read_text(json::Node const& node) { return node.as_string(); }
json::Read<bool> read_bool(json::Node const& node) { return node.as_bool(); }
json::Read<std::uint32_t> read_u32(json::Node const& node) { return node.as_u32(); }
json::Read<std::uint64_t> read_u64(json::Node const& node) { return node.as_u64(); }

// Widens a reader of T to one that also takes null. The inner reader is a template argument, not a
// runtime one, so the result is again a plain function and can itself be passed to read_key.
template <class T, json::Read<T> (*Read)(json::Node const&)>
json::Read<std::optional<T>> read_nullable(json::Node const& node) {
    if (node.is_null()) {
        // This is a success that holds an empty optional, not an error: "deviceId": null is a
        // valid entry and is stored as none.
        return std::optional<T>{};
    }
    auto value = Read(node);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::optional<T>{std::move(*value)};
}

// Order and repeats in the file do not matter: a set is what the program means.
template <class T, json::Read<T> (*Read)(json::Node const&)>
json::Read<std::set<T>> read_set(json::Node const& node) {
    auto elements = node.as_array();
    if (!elements) {
        return std::unexpected(elements.error());
    }
    std::set<T> out;
    for (auto const* element : *elements) {
        auto value = Read(*element);
        if (!value) {
            // One bad element fails the whole set, so a partly read selection never reaches the
            // record.
            return std::unexpected(value.error());
        }
        out.insert(std::move(*value));
    }
    return out;
}

// A member name given twice keeps the later value, as the file's last word.
json::Read<std::map<std::string, Uuid>> read_font_ids(json::Node const& node) {
    auto members = node.as_object("a map");
    if (!members) {
        return std::unexpected(members.error());
    }
    std::map<std::string, Uuid> out;
    for (auto const& member : *members) {
        auto id = read_uuid(*member.value);
        if (!id) {
            return std::unexpected(id.error());
        }
        // For {"a": X, "a": Y} this ends with Y, where a plain insert would keep X. At the top
        // level of the file the rule differs: there a repeated known key is an error.
        out.insert_or_assign(member.key, *id);
    }
    return out;
}

// Keeps the file's order and does not check for repeated kinds. The result replaces the default
// adapters as a whole, so an empty array in the file leaves the record with no adapters at all.
json::Read<std::vector<SyncAdapter>> read_adapters(json::Node const& node) {
    auto elements = node.as_array();
    if (!elements) {
        return std::unexpected(elements.error());
    }
    std::vector<SyncAdapter> out;
    for (auto const* element : *elements) {
        auto adapter = deserialize_sync_adapter(*element);
        if (!adapter) {
            return std::unexpected(adapter.error());
        }
        out.push_back(std::move(*adapter));
    }
    return out;
}

using KeyReader = json::Read<void> (*)(json::Node const&, AppConfig&);

// Binds one member of AppConfig to one reader at compile time. Every instantiation has the
// KeyReader signature whatever the member's type, which lets a single array hold them all. The
// member is assigned only after a successful read.
template <auto Member, class T, json::Read<T> (*Read)(json::Node const&)>
json::Read<void> read_key(json::Node const& node, AppConfig& config) {
    auto value = Read(node);
    if (!value) {
        return std::unexpected(value.error());
    }
    config.*Member = std::move(*value);
    return {};
}

using OptionalUuid = std::optional<Uuid>;
using OptionalText = std::optional<std::string>;
using OptionalTime = std::optional<UtcTime>;
using OptionalBool = std::optional<bool>;
using TextSet = std::set<std::string>;
using OptionalPairing = std::optional<PendingPairing>;
using ErrorList = std::vector<FontError>;

// One row of the table: the exact member name in the file and the function that parses its value.
// That function gets the whole record but writes only the member it was instantiated with.
struct Key {
    std::string_view name;
    KeyReader read;
};

// The 32 keys in written order; names compare byte for byte, so "DeviceId" is an unknown key.
constexpr std::array<Key, 32> keys{{
    {"installationId", read_key<&AppConfig::installationId, Uuid, read_uuid>},
    {"deviceId", read_key<&AppConfig::deviceId, OptionalUuid, read_nullable<Uuid, read_uuid>>},
    {"deviceName", read_key<&AppConfig::deviceName, std::string, read_text>},
    {"serverUrl", read_key<&AppConfig::serverUrl, std::string, read_text>},
    {"autoSync", read_key<&AppConfig::autoSync, bool, read_bool>},
    {"selectedLocalFontHashes", read_key<&AppConfig::selectedLocalFontHashes, TextSet, read_set<std::string, read_text>>},
    {"syncAllFonts", read_key<&AppConfig::syncAllFonts, bool, read_bool>},
    {"excludedLocalFontHashes", read_key<&AppConfig::excludedLocalFontHashes, TextSet, read_set<std::string, read_text>>},
    {"favoriteLocalFontHashes", read_key<&AppConfig::favoriteLocalFontHashes, TextSet, read_set<std::string, read_text>>},
    {"remoteFontHashes", read_key<&AppConfig::remoteFontHashes, TextSet, read_set<std::string, read_text>>},
    {"lastSyncAt", read_key<&AppConfig::lastSyncAt, OptionalTime, read_nullable<UtcTime, read_time>>},
    {"lastError", read_key<&AppConfig::lastError, OptionalText, read_nullable<std::string, read_text>>},
    {"remoteFontCount", read_key<&AppConfig::remoteFontCount, std::uint64_t, read_u64>},
    {"entitlements", read_key<&AppConfig::entitlements, FontEntitlements, read_font_entitlements>},
    {"adapters", read_key<&AppConfig::adapters, std::vector<SyncAdapter>, read_adapters>},
    {"pendingPairing",
     read_key<&AppConfig::pendingPairing, OptionalPairing, read_nullable<PendingPairing, read_pending_pairing>>},
    {"syncFailures", read_key<&AppConfig::syncFailures, std::uint32_t, read_u32>},
    {"nextRetryAt", read_key<&AppConfig::nextRetryAt, OptionalTime, read_nullable<UtcTime, read_time>>},
    {"connectionNotice", read_key<&AppConfig::connectionNotice, OptionalText, read_nullable<std::string, read_text>>},
    {"syncPaused", read_key<&AppConfig::syncPaused, bool, read_bool>},
    {"recentFontErrors", read_key<&AppConfig::recentFontErrors, ErrorList, read_font_errors>},
    {"remoteFontIds", read_key<&AppConfig::remoteFontIds, std::map<std::string, Uuid>, read_font_ids>},
    {"launchAtLogin", read_key<&AppConfig::launchAtLogin, OptionalBool, read_nullable<bool, read_bool>>},
    {"changeCursor", read_key<&AppConfig::changeCursor, OptionalText, read_nullable<std::string, read_text>>},
    {"pendingChangeCursor",
     read_key<&AppConfig::pendingChangeCursor, OptionalText, read_nullable<std::string, read_text>>},
    {"syncGraphics", read_key<&AppConfig::syncGraphics, bool, read_bool>},
    {"skippedGraphicIds", read_key<&AppConfig::skippedGraphicIds, std::set<Uuid>, read_set<Uuid, read_uuid>>},
    {"remoteGraphicCount", read_key<&AppConfig::remoteGraphicCount, std::uint64_t, read_u64>},
    {"recentGraphicErrors", read_key<&AppConfig::recentGraphicErrors, ErrorList, read_font_errors>},
    {"syncProjects", read_key<&AppConfig::syncProjects, bool, read_bool>},
    {"savedProjectCount", read_key<&AppConfig::savedProjectCount, std::uint64_t, read_u64>},
    {"recentProjectErrors", read_key<&AppConfig::recentProjectErrors, ErrorList, read_font_errors>},
}};

// Runs `convert` only when there is a value; otherwise the key is written with null instead of
// being left out. Both arms name the JSON type because the conditional operator needs one common
// type.
template <class T, class Convert>
nlohmann::ordered_json nullable_json(std::optional<T> const& value, Convert convert) {
    return value ? nlohmann::ordered_json(convert(*value)) : nlohmann::ordered_json(nullptr);
}

// A std::set iterates in ascending order, so equal sets give the same text whatever order their
// hashes were added in.
nlohmann::ordered_json text_set_json(std::set<std::string> const& set) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto const& text : set) {
        out.push_back(text);
    }
    return out;
}

// Every default but the installation id, which only a record that lacks one draws.
AppConfig defaults_without_installation_id() {
    AppConfig config;
    config.deviceName = computer_name();
    config.serverUrl = ZVN_DEFAULT_SERVER_URL;
    // The LightBurn kinds start unavailable with a reason, the other two available without one.
    // Because a file's own list replaces this one, a change here reaches only new records and
    // files without the key.
    config.adapters = {
        {"fonts", true, std::nullopt},
        {"graphics", true, std::nullopt},
        {"lightburn-materials", false, std::string{LightBurnReason}},
        {"lightburn-art", false, std::string{LightBurnReason}},
    };
    return config;
}

}  // namespace

// Each call draws another id, so the record must be stored if the installation is to keep its
// identity.
AppConfig default_config() {
    AppConfig config = defaults_without_installation_id();
    config.installationId = new_uuid_v4();
    return config;
}

// Checks go from the outside in: JSON syntax, then that the root is an object, then the members in
// the order they are listed. The error returned is thus the first one met on that path, not a
// collection of all problems.
std::expected<AppConfig, std::string> parse_app_config(std::string_view bytes) {
    auto document = json::parse(bytes);
    if (!document) {
        return std::unexpected(document.error().text());
    }
    auto members = document->root().as_object("struct AppConfig");
    if (!members) {
        return std::unexpected(members.error().text());
    }
    // Starting from the defaults gives every key that the file lacks its default value.
    AppConfig config = defaults_without_installation_id();
    // One flag for each table row, at the same index, all false at the start. They serve both the
    // duplicate check and the test for a missing installationId.
    std::array<bool, keys.size()> seen{};
    for (auto const& member : *members) {
        std::size_t index = 0;
        // The bounds test must come first, as it keeps keys[index] from being read past the end.
        // An unknown name leaves index at keys.size(), here 32.
        while (index < keys.size() && keys[index].name != member.key) {
            ++index;
        }
        if (index == keys.size()) {
            // An unknown key is passed over with its value unread, and may even be repeated. The
            // record has no place for it, so it is gone once the parsed record is written back.
            continue;
        }
        // Tested before the reader runs, so a second value cannot overwrite the first:
        // {"autoSync": true, "autoSync": false} fails instead of choosing one. The error points at
        // the end of the repeated key.
        if (seen[index]) {
            return std::unexpected(
                json::ReadError{"duplicate field `" + member.key + "`", member.key_end}.text());
        }
        seen[index] = true;
        auto read = keys[index].read(*member.value, config);
        if (!read) {
            return std::unexpected(read.error().text());
        }
    }
    // Drawn only when missing: a config.json is read on every tray refresh and sync.
    static_assert(keys[0].name == std::string_view{"installationId"});
    // The assertion ties flag 0 to installationId, so a reordered table stops the build instead of
    // testing another key's flag. Two parses of a file without the id give two different ids until
    // one of the records is saved.
    if (!seen[0]) config.installationId = new_uuid_v4();
    return config;
}

json::Read<SyncAdapter> deserialize_sync_adapter(json::Node const& node) {
    auto fields = json::Fields::of(node, "struct SyncAdapter", {"kind", "available", "reasonUnavailable"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    // Presence is checked for both required keys before either value is read. {"kind": 5}
    // therefore reports the missing "available", not the wrong type of "kind".
    for (auto key : {"kind", "available"}) {
        if (fields->find(key) == nullptr) {
            return std::unexpected(fields->missing(key));
        }
    }
    SyncAdapter out;
    // The loop above has shown that both keys are there, so the results of find can be
    // dereferenced without another null test.
    auto kind = fields->find("kind")->as_string();
    if (!kind) {
        return std::unexpected(kind.error());
    }
    out.kind = std::move(*kind);
    auto available = fields->find("available")->as_bool();
    if (!available) {
        return std::unexpected(available.error());
    }
    out.available = *available;
    // An absent key skips this block and an explicit null passes through it, yet both leave the
    // optional empty and so compare equal.
    if (auto const* reason = fields->find("reasonUnavailable")) {
        auto text = read_nullable<std::string, read_text>(*reason);
        if (!text) {
            return std::unexpected(text.error());
        }
        out.reasonUnavailable = std::move(*text);
    }
    return out;
}

nlohmann::ordered_json to_json(SyncAdapter const& adapter) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = adapter.kind;
    out["available"] = adapter.available;
    // Written even when there is no reason, so the JSON of every adapter has the same three keys.
    out["reasonUnavailable"] = nullable_json(adapter.reasonUnavailable, [](auto const& text) { return text; });
    return out;
}

std::string sync_adapter_json(SyncAdapter const& adapter) {
    return json::write_compact(to_json(adapter));
}

// The ordered JSON type keeps insertion order, so the sequence of assignments below is the
// sequence of keys in the output. It has to be kept in step with the table by hand, since nothing
// here compares the two.
nlohmann::ordered_json to_json(AppConfig const& config) {
    auto const uuid_text = [](Uuid const& id) { return to_string(id); };
    auto const time_text = [](UtcTime time) { return format_rfc3339(time); };
    // For strings and booleans, which the JSON type takes as they are, so that nullable_json can
    // serve them too.
    auto const same = [](auto const& value) { return value; };

    // A default-constructed JSON value is null. Each container is therefore declared as an array
    // or object first, so that one without entries is written as [] or {}.
    nlohmann::ordered_json adapters = nlohmann::ordered_json::array();
    for (auto const& adapter : config.adapters) {
        adapters.push_back(to_json(adapter));
    }
    nlohmann::ordered_json font_ids = nlohmann::ordered_json::object();
    // The map iterates by key, so the members come out in ascending hash order and an unchanged
    // map gives unchanged text.
    for (auto const& [sha256, id] : config.remoteFontIds) {
        font_ids[sha256] = to_string(id);
    }
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    for (auto const& id : config.skippedGraphicIds) {
        skipped.push_back(to_string(id));
    }

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["installationId"] = to_string(config.installationId);
    out["deviceId"] = nullable_json(config.deviceId, uuid_text);
    out["deviceName"] = config.deviceName;
    out["serverUrl"] = config.serverUrl;
    out["autoSync"] = config.autoSync;
    out["selectedLocalFontHashes"] = text_set_json(config.selectedLocalFontHashes);
    out["syncAllFonts"] = config.syncAllFonts;
    out["excludedLocalFontHashes"] = text_set_json(config.excludedLocalFontHashes);
    out["favoriteLocalFontHashes"] = text_set_json(config.favoriteLocalFontHashes);
    out["remoteFontHashes"] = text_set_json(config.remoteFontHashes);
    out["lastSyncAt"] = nullable_json(config.lastSyncAt, time_text);
    out["lastError"] = nullable_json(config.lastError, same);
    out["remoteFontCount"] = config.remoteFontCount;
    out["entitlements"] = to_json(config.entitlements);
    out["adapters"] = std::move(adapters);
    // Spelled out instead of using nullable_json, because to_json is a set of overloads and its
    // bare name cannot be passed as the converter.
    out["pendingPairing"] = config.pendingPairing ? to_json(*config.pendingPairing) : nlohmann::ordered_json(nullptr);
    out["syncFailures"] = config.syncFailures;
    out["nextRetryAt"] = nullable_json(config.nextRetryAt, time_text);
    out["connectionNotice"] = nullable_json(config.connectionNotice, same);
    out["syncPaused"] = config.syncPaused;
    out["recentFontErrors"] = to_json(config.recentFontErrors);
    out["remoteFontIds"] = std::move(font_ids);
    // Three states survive a save and a load: null while no choice is stored, then true or false.
    out["launchAtLogin"] = nullable_json(config.launchAtLogin, same);
    out["changeCursor"] = nullable_json(config.changeCursor, same);
    out["pendingChangeCursor"] = nullable_json(config.pendingChangeCursor, same);
    out["syncGraphics"] = config.syncGraphics;
    out["skippedGraphicIds"] = std::move(skipped);
    out["remoteGraphicCount"] = config.remoteGraphicCount;
    out["recentGraphicErrors"] = to_json(config.recentGraphicErrors);
    out["syncProjects"] = config.syncProjects;
    out["savedProjectCount"] = config.savedProjectCount;
    out["recentProjectErrors"] = to_json(config.recentProjectErrors);
    return out;
}

}  // namespace zvn
