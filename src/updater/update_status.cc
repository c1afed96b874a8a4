#include "updater/update_status.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"

namespace zvn {
namespace {

using Json = nlohmann::ordered_json;

Json optional_text(std::optional<std::string> const& text) { return text ? Json(*text) : Json(nullptr); }

Json info_json(UpdateInfo const& info) {
    Json out = Json::object();
    out["version"] = info.version;
    out["notes"] = optional_text(info.notes);
    out["date"] = optional_text(info.date);
    return out;
}

}  // namespace

std::string update_status_json(UpdateStatus const& status) {
    Json out = Json::object();
    out["enabled"] = status.enabled;
    out["currentVersion"] = status.currentVersion;
    out["checking"] = status.checking;
    out["installing"] = status.installing;
    out["available"] = status.available ? info_json(*status.available) : Json(nullptr);
    out["lastCheckedAt"] = status.lastCheckedAt ? Json(format_rfc3339(*status.lastCheckedAt)) : Json(nullptr);
    out["error"] = optional_text(status.error);
    out["notice"] = optional_text(status.notice);
    return out.dump();
}

std::string update_progress_json(UpdateProgress const& progress) {
    Json out = Json::object();
    out["downloaded"] = progress.downloaded;
    out["total"] = progress.total ? Json(*progress.total) : Json(nullptr);
    return out.dump();
}

std::string update_menu_text(UpdateStatus const& status) {
    if (status.installing) return "Installing update\u2026";
    if (status.available) return "Install update " + status.available->version + " and restart";
    if (status.checking) return "Checking for updates\u2026";
    return "Check for updates";
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return number;
}

}  // namespace zvn
