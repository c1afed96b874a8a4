/*
 * Both recorders end in one locked append when NDEBUG is not defined; otherwise they are empty, so
 * callers need no conditional.
 */
#include "test_traffic.h"

#ifndef NDEBUG
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>
#endif

namespace zvn {

#ifndef NDEBUG
namespace {

void append_line(std::string_view line) {
    char const* path = std::getenv("ZVN_TEST_EVENTS_FILE");
    if (path == nullptr) return;
    static std::mutex mutex;
    // Held across open, write and close, so lines from different threads never interleave.
    std::lock_guard lock(mutex);
    std::ofstream(path, std::ios::app) << line << '\n';
}

}  // namespace

void record_page_item(std::string_view item) { append_line(item); }

void record_page_call(std::uint64_t id, std::string_view command, std::string_view args_json) {
    nlohmann::json line{{"call", id}, {"command", command}};
    // With exceptions turned off, malformed arguments give a discarded value instead of throwing
    // into the page call.
    line["args"] = nlohmann::json::parse(args_json, nullptr, false);
    append_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
#else
void record_page_item(std::string_view) {}
void record_page_call(std::uint64_t, std::string_view, std::string_view) {}
#endif

}  // namespace zvn
