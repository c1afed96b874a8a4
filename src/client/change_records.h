#pragma once

// The reply of the service's change feed (GET "/api/sync/v1/changes"), as this computer reads it.
// Unknown keys are ignored; a key given twice, a missing required key or a wrong type (null
// included) fails the whole reply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_io.h"

namespace zvn {

struct ChangeEntry {
    std::string kind;  // an adapter kind, or any other text
    std::string id;    // for "fonts" the catalog id of the font
    std::string op;    // "upsert" or "delete"
    std::optional<std::string> sha256;

    friend bool operator==(ChangeEntry const&, ChangeEntry const&) = default;
};

struct ChangesResponse {
    std::string cursor;
    std::vector<ChangeEntry> changes;  // missing: empty
    bool resync = false;               // missing: false
    bool hasMore = false;              // missing: false
};

[[nodiscard]] json::Read<ChangeEntry> read_change_entry(json::Node const& node);
[[nodiscard]] json::Read<ChangesResponse> read_changes_response(json::Node const& node);

// A cursor is 1 to 20 ASCII digits; the same test serves a stored cursor and a reply's.
[[nodiscard]] bool is_valid_change_cursor(std::string_view cursor);

}  // namespace zvn
