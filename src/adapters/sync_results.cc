/*
 * Builds the JSON that the page reads for sync reports and events. Each to_json fills an ordered
 * object key by key, so the order of the assignments is the order of the output. Optional values
 * are written as null instead of being left out: plain ones through or_null, nested reports
 * through their own to_json.
 */
#include "adapters/sync_results.h"

#include <nlohmann/json.hpp>

#include "base/json_io.h"

namespace zvn {
namespace {

template <class T>
nlohmann::ordered_json or_null(std::optional<T> const& value) {
    // Both branches name the JSON type because the conditional needs a common one. A present zero
    // stays 0; only an absent value becomes null.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

SyncReport already_running_report() {
    // All counters stay 0 and graphics stays empty, so alreadyRunning is what tells this from a
    // cycle that found nothing to do.
    SyncReport report;
    report.alreadyRunning = true;
    return report;
}

std::string_view sync_font_status_name(SyncFontStatus status) {
    switch (status) {
        case SyncFontStatus::Uploading: return "uploading";
        case SyncFontStatus::Uploaded: return "uploaded";
        case SyncFontStatus::Waiting: return "waiting";
        case SyncFontStatus::Failed: return "failed";
    }
    // Reached only by a value outside the enumeration, such as a cast integer 9; the switch
    // returns for all four named ones.
    return "failed";
}

nlohmann::ordered_json to_json(SyncReport const& report) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["scanned"] = report.scanned;
    out["uploaded"] = report.uploaded;
    out["installed"] = report.installed;
    out["removed"] = report.removed;
    out["skipped"] = report.skipped;
    out["failed"] = report.failed;
    out["waiting"] = report.waiting;
    // An absent graphics report gives null, while one with nothing done gives an object of six
    // zeros.
    out["graphics"] = report.graphics ? to_json(*report.graphics) : nlohmann::ordered_json(nullptr);
    out["projectsDownloaded"] = report.projectsDownloaded;
    out["alreadyRunning"] = report.alreadyRunning;
    return out;
}

nlohmann::ordered_json to_json(SyncStartedPayload const& payload) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["trigger"] = payload.trigger;
    return out;
}

nlohmann::ordered_json to_json(SyncProgressPayload const& payload) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["phase"] = payload.phase;
    out["done"] = payload.done;
    out["total"] = payload.total;
    return out;
}

nlohmann::ordered_json to_json(SyncFinishedPayload const& payload) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["report"] = payload.report ? to_json(*payload.report) : nlohmann::ordered_json(nullptr);
    out["error"] = or_null(payload.error);
    return out;
}

nlohmann::ordered_json to_json(SyncFontPayload const& payload) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["sha256"] = payload.sha256;
    out["fileName"] = payload.fileName;
    // The status travels as its lower-case name, not as the enumeration's number.
    out["status"] = sync_font_status_name(payload.status);
    out["message"] = or_null(payload.message);
    out["resumeInSeconds"] = or_null(payload.resumeInSeconds);
    return out;
}

std::string sync_report_json(SyncReport const& report) {
    return json::write_compact(to_json(report));
}

}  // namespace zvn
