/*
 * Reads one batch of the change feed, passing the list to read_change_entry element by element,
 * and tests the form of a cursor. Reading does not apply that test: a reply's cursor is taken as
 * any string, and the caller has to run is_valid_change_cursor on it.
 */
#include "client/change_records.h"

#include <algorithm>

#include "client/reply_reader.h"

namespace zvn {
namespace {

json::Read<std::vector<ChangeEntry>> read_change_entries(json::Node const& node) {
    return read_list(node, read_change_entry);
}

}  // namespace

json::Read<ChangeEntry> read_change_entry(json::Node const& node) {
    ReplyReader reader{node, "struct ChangeEntry", {"kind", "id", "op", "sha256"}};
    ChangeEntry entry;
    // kind and op are kept as plain text and not matched against known words, so an unfamiliar one
    // does not fail the batch.
    entry.kind = reader.required("kind", read_string);
    entry.id = reader.required("id", read_string);
    entry.op = reader.required("op", read_string);
    entry.sha256 = reader.optional("sha256", read_string);
    return std::move(reader).finish(std::move(entry));
}

json::Read<ChangesResponse> read_changes_response(json::Node const& node) {
    ReplyReader reader{node, "struct ChangesResponse", {"changes", "cursor", "hasMore", "resync"}};
    ChangesResponse reply;
    reply.cursor = reader.required("cursor", read_string);
    reply.changes = reader.defaulted("changes", read_change_entries, std::vector<ChangeEntry>{});
    reply.resync = reader.defaulted("resync", read_bool, false);
    reply.hasMore = reader.defaulted("hasMore", read_bool, false);
    return std::move(reader).finish(std::move(reply));
}

// Checks form, not range: 2^64 - 1 has 20 digits, but so does 99999999999999999999, which is
// larger. Leading zeros pass, and the empty string is refused explicitly because all_of is true
// for it.
bool is_valid_change_cursor(std::string_view cursor) {
    return !cursor.empty() && cursor.size() <= 20 &&
           std::ranges::all_of(cursor, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace zvn
