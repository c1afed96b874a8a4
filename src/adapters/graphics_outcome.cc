/*
 * Writes the graphics counters as a JSON object; ordered_json keeps the keys in the order they are
 * assigned here, where plain json sorts them.
 */
#include "adapters/graphics_outcome.h"

#include <nlohmann/json.hpp>

namespace zvn {

nlohmann::ordered_json to_json(GraphicsReport const& report) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["uploaded"] = report.uploaded;
    out["downloaded"] = report.downloaded;
    out["updated"] = report.updated;
    out["moved"] = report.moved;
    out["removed"] = report.removed;
    out["failed"] = report.failed;
    return out;
}

}  // namespace zvn
