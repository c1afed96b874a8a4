#pragma once

// Debug builds only: the page traffic (command calls, replies, events) appended one JSON line
// each to the file named by ZVN_TEST_EVENTS_FILE, in the order the program produced it. The
// integration tests drive the real window and read what its page asked and was told, since a
// page that worked and one that silently failed look alike from outside. Release builds record
// nothing and read no variable.

#include <cstdint>
#include <string_view>

namespace zvn {

// A reply or event item as the page receives it.
void record_page_item(std::string_view item);
// A command call as the page made it.
void record_page_call(std::uint64_t id, std::string_view command, std::string_view args_json);

}  // namespace zvn
