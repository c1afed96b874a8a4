/*
 * Converts plan limits and sync problems between JSON and their structs, in both directions. The
 * readers first look up the keys and report a missing one, then convert the values in a fixed
 * order and return at the first error, so the same bad input gives the same message each time. The
 * writers build ordered JSON objects, and the two text functions only print those compactly.
 * Operation names go through one table both ways.
 */
#include "client/entitlements.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"

namespace zvn {
namespace {

// Used by read_font_operation to find the value and by font_operation_name to find the text. A new
// enumerator needs a row here and a larger array size, and the list in the reader's error message
// is written out separately.
constexpr std::array<std::pair<std::string_view, FontOperation>, 3> operation_names{{
    {"upload", FontOperation::Upload},
    {"install", FontOperation::Install},
    {"remove", FontOperation::Remove},
}};

// Older builds of the service spelled the storage key "storageMb"; both name one field, so
// both together are a repeat of that field.
json::Read<json::Node const*> storage_field(json::Node const& node, json::Fields const& fields) {
    auto const* upper = fields.find("storageMB");
    auto const* lower = fields.find("storageMb");
    // With at most one spelling present there is no clash: the one found is returned, or null when
    // neither is there. Null is not an error here; the caller reports it as a missing key.
    if (upper == nullptr || lower == nullptr) {
        return upper != nullptr ? upper : lower;
    }
    // Both spellings are present, so the members are walked in their order to place the error at
    // the second one. For {"storageMb":1,"storageMB":2} it points to the end of the key
    // "storageMB"; with the two swapped, to the end of "storageMb". The message names "storageMB"
    // either way.
    auto members = node.as_object("struct FontEntitlements");
    if (!members) {
        return std::unexpected(members.error());
    }
    bool seen = false;
    for (auto const& member : *members) {
        if (member.key != "storageMB" && member.key != "storageMb") {
            continue;
        }
        if (seen) {
            return std::unexpected(json::ReadError{"duplicate field `storageMB`", member.key_end});
        }
        seen = true;
    }
    return upper;
}

}  // namespace

json::Read<FontEntitlements> read_font_entitlements(json::Node const& node) {
    auto fields = json::Fields::of(node, "struct FontEntitlements",
                                   {"tier", "maxFonts", "maxDesktopDevices", "maxFontFileBytes", "storageMB",
                                    "storageMb"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    // Runs before the search for missing keys, so a reply with both storage spellings and no tier
    // is refused for the repeat, not for the tier.
    auto storage = storage_field(node, *fields);
    if (!storage) {
        return std::unexpected(storage.error());
    }
    for (auto key : {"tier", "maxFonts", "maxDesktopDevices", "maxFontFileBytes"}) {
        if (fields->find(key) == nullptr) {
            return std::unexpected(fields->missing(key));
        }
    }
    // Checked after the other four keys: if both maxFonts and the storage key are missing,
    // maxFonts is named. From here on the lookups below cannot give null.
    if (*storage == nullptr) {
        return std::unexpected(fields->missing("storageMB"));
    }
    FontEntitlements out;
    auto tier = fields->find("tier")->as_string();
    if (!tier) {
        return std::unexpected(tier.error());
    }
    out.tier = std::move(*tier);
    // Each pair ties a key to the member it fills, and the numbers are read in this order. With
    // both maxFonts and storageMB malformed, the error is the one for maxFonts.
    for (auto [key, target] : {std::pair{"maxFonts", &out.maxFonts},
                               std::pair{"maxDesktopDevices", &out.maxDesktopDevices},
                               std::pair{"maxFontFileBytes", &out.maxFontFileBytes},
                               std::pair{"storageMB", &out.storageMB}}) {
        // The storage node was chosen earlier and may stand under the older spelling, which a
        // lookup by "storageMB" would miss. key is a plain char pointer, so the string_view makes
        // this a comparison of text and not of addresses.
        auto const* value = key == std::string_view{"storageMB"} ? *storage : fields->find(key);
        auto number = value->as_u64();
        if (!number) {
            return std::unexpected(number.error());
        }
        *target = *number;
    }
    return out;
}

json::Read<FontOperation> read_font_operation(json::Node const& node) {
    auto text = node.as_string();
    if (!text) {
        return std::unexpected(text.error());
    }
    for (auto const& [name, operation] : operation_names) {
        if (*text == name) {
            return operation;
        }
    }
    // The message repeats the received text as it came, so "Upload" is refused and shown with its
    // capital letter.
    return std::unexpected(
        node.error("unknown variant `" + *text + "`, expected one of `upload`, `install`, `remove`"));
}

json::Read<FontError> deserialize_font_error(json::Node const& node) {
    auto fields = json::Fields::of(node, "struct FontError", {"operation", "fileName", "message", "occurredAt"});
    if (!fields) {
        return std::unexpected(fields.error());
    }
    // Required keys are checked in their written order before any value, so the first missing
    // key is the one named.
    for (auto key : {"operation", "fileName", "message", "occurredAt"}) {
        if (fields->find(key) == nullptr) {
            return std::unexpected(fields->missing(key));
        }
    }
    FontError out;
    auto operation = read_font_operation(*fields->find("operation"));
    if (!operation) {
        return std::unexpected(operation.error());
    }
    out.operation = *operation;
    auto file_name = fields->find("fileName")->as_string();
    if (!file_name) {
        return std::unexpected(file_name.error());
    }
    out.fileName = std::move(*file_name);
    auto message = fields->find("message")->as_string();
    if (!message) {
        return std::unexpected(message.error());
    }
    out.message = std::move(*message);
    auto occurred_at = read_time(*fields->find("occurredAt"));
    if (!occurred_at) {
        return std::unexpected(occurred_at.error());
    }
    out.occurredAt = *occurred_at;
    return out;
}

// All or nothing: one malformed element fails the list, and the entries read before it are
// dropped. An empty array gives an empty vector.
json::Read<std::vector<FontError>> read_font_errors(json::Node const& node) {
    auto elements = node.as_array();
    if (!elements) {
        return std::unexpected(elements.error());
    }
    std::vector<FontError> out;
    out.reserve(elements->size());
    for (auto const* element : *elements) {
        auto error = deserialize_font_error(*element);
        if (!error) {
            return std::unexpected(error.error());
        }
        out.push_back(std::move(*error));
    }
    return out;
}

std::string_view font_operation_name(FontOperation operation) {
    for (auto const& [name, value] : operation_names) {
        if (value == operation) {
            return name;
        }
    }
    // Reached only for a value without a row in the table. An enumerator added without its row
    // would be written as "upload" and read back as Upload.
    return "upload";
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output. Storage is written as "storageMB" even if it was read from the older spelling.
nlohmann::ordered_json to_json(FontEntitlements const& entitlements) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["tier"] = entitlements.tier;
    out["maxFonts"] = entitlements.maxFonts;
    out["maxDesktopDevices"] = entitlements.maxDesktopDevices;
    out["maxFontFileBytes"] = entitlements.maxFontFileBytes;
    out["storageMB"] = entitlements.storageMB;
    return out;
}

// Writes the four keys that deserialize_font_error requires; leaving one out would make the output
// unreadable to it.
nlohmann::ordered_json to_json(FontError const& error) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["operation"] = font_operation_name(error.operation);
    out["fileName"] = error.fileName;
    out["message"] = error.message;
    out["occurredAt"] = format_rfc3339(error.occurredAt);
    return out;
}

nlohmann::ordered_json to_json(std::vector<FontError> const& errors) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (auto const& error : errors) {
        // This calls the one-argument to_json above, which returns a value. It is not the
        // two-argument hook that nlohmann looks up by itself, so the call has to be explicit.
        out.push_back(to_json(error));
    }
    return out;
}

std::string font_entitlements_json(FontEntitlements const& entitlements) {
    return json::write_compact(to_json(entitlements));
}

std::string font_error_json(FontError const& error) {
    return json::write_compact(to_json(error));
}

}  // namespace zvn
