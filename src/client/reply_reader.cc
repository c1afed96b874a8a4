/*
 * Wraps the node's scalar accessors as free functions, the form ReplyReader takes as field
 * readers.
 */
#include "client/reply_reader.h"

namespace zvn {

json::Read<std::string> read_string(json::Node const& node) { return node.as_string(); }

json::Read<bool> read_bool(json::Node const& node) { return node.as_bool(); }

json::Read<std::uint64_t> read_u64(json::Node const& node) { return node.as_u64(); }

}  // namespace zvn
