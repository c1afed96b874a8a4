#pragma once

// Reads a reply body with one record reader, the way the service client does.

#include <string_view>

#include "base/json_io.h"

namespace zvn::test {

template <class Record>
json::Read<Record> read_reply(std::string_view text, json::Read<Record> (*reader)(json::Node const&)) {
    auto document = json::parse(text);
    if (!document) {
        return std::unexpected{document.error()};
    }
    return reader(document->root());
}

}  // namespace zvn::test
