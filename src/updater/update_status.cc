/*
 * Turns the updater's status and download progress into compact JSON and a tray label, and reads a
 * Content-Length value. The JSON functions fill an ordered object, so the order of the assignments
 * is the order of the keys in the text, and an absent optional is written as null instead of being
 * left out. Nothing here keeps state or takes a lock: a call works on the copy it is given.
 */
#include "updater/update_status.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"

namespace zvn {
namespace {

using OrderedJson = nlohmann::ordered_json;

OrderedJson text_or_null(std::optional<std::string> const& text) { return text ? OrderedJson(*text) : OrderedJson(nullptr); }

OrderedJson info_json(UpdateInfo const& info) {
    OrderedJson out = OrderedJson::object();
    out["version"] = info.version;
    out["notes"] = text_or_null(info.notes);
    out["date"] = text_or_null(info.date);
    return out;
}

}  // namespace

std::string update_status_json(UpdateStatus const& status) {
    OrderedJson out = OrderedJson::object();
    out["enabled"] = status.enabled;
    out["currentVersion"] = status.currentVersion;
    out["checking"] = status.checking;
    out["installing"] = status.installing;
    out["available"] = status.available ? info_json(*status.available) : OrderedJson(nullptr);
    out["lastCheckedAt"] = status.lastCheckedAt ? OrderedJson(format_rfc3339(*status.lastCheckedAt)) : OrderedJson(nullptr);
    out["error"] = text_or_null(status.error);
    out["notice"] = text_or_null(status.notice);
    return out.dump();
}

std::string update_progress_json(UpdateProgress const& progress) {
    OrderedJson out = OrderedJson::object();
    out["downloaded"] = progress.downloaded;
    out["total"] = progress.total ? OrderedJson(*progress.total) : OrderedJson(nullptr);
    return out.dump();
}

std::string update_menu_text(UpdateStatus const& status) {
    // The first match wins: with both an offer and installing set, the label is the installing
    // one.
    if (status.installing) return "Installing update\u2026";
    if (status.available) return "Install update " + status.available->version + " and restart";
    if (status.checking) return "Checking for updates\u2026";
    return "Check for updates";
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    // from_chars takes no "+", so one is removed here: "+42" reads as 42, while "++42" and "-1"
    // fail below.
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t number = 0;
    auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The end test refuses trailing text such as "12abc"; a number past 64 bits sets error.
    if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
    return number;
}

}  // namespace zvn
