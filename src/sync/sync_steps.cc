/*
 * Runs the graphics and saved-projects engines so that a failure need not stop the sync run, and
 * builds and posts the device check-in. Each step passes a success through unchanged and sorts an
 * error with classify: it is returned to the caller, turned into an empty complete outcome, or
 * logged and carried inside an outcome as summary and failure. check_in_text wraps check_in_body
 * and shares its last text across the process under a mutex; the send_check_in overloads post
 * either form to the same path.
 */
#include "sync/sync_steps.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/build_info.h"
#include "base/json_io.h"
#include "config/folders.h"
#include "logging/logging.h"

namespace zvn {
namespace {

constexpr std::string_view LogTarget = "zvn_desktop_lib::sync";
// The service accepts at most this many font results in one check-in.
constexpr std::size_t MostFontResults = 2000;

// Each failure message is cut to this many characters (Unicode scalar values).
constexpr std::size_t MostMessageScalars = 500;

// The first `count` UTF-8 characters of `text` (continuation bytes never start a character).
std::string first_scalars(std::string const& text, std::size_t count) {
    // Cuts where the character after the last wanted one begins, so a multi-byte character is
    // never split. For "aéb" and a count of 2, the third character starts at byte 3, and the first
    // three bytes are returned.
    std::size_t scalars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (scalars == count) return text.substr(0, i);
        ++scalars;
    }
    return text;
}

enum class StepFailure { EndsRun, Unavailable, Other };

StepFailure classify(ServiceError const& error) {
    // Tested before the status, so an error that ends the run does so even if it arrived as a 404.
    if (is_rejected_credential(error) || is_sync_paused(error)) return StepFailure::EndsRun;
    if (error.httpStatus == 404) return StepFailure::Unavailable;
    return StepFailure::Other;
}

}  // namespace

std::expected<GraphicsOutcome, ServiceError> sync_graphics_step(GraphicsEngine const& engine, ApiClient& client,
                                                                AppConfig const& config, Uuid const& device_id,
                                                                RunOrigin origin, ProgressReporter const& progress) {
    auto outcome = engine(client, device_id, config.skippedGraphicIds, origin, progress);
    if (outcome) return outcome;
    auto error = std::move(outcome.error());
    GraphicsOutcome empty;
    switch (classify(error)) {
        case StepFailure::EndsRun: return std::unexpected(std::move(error));
        // Marked complete so that the missing feature does not hold back the change cursor, which
        // record_sync_success moves only when both steps are whole or did not run.
        case StepFailure::Unavailable: empty.complete = true; return empty;
        case StepFailure::Other: break;
    }
    log_warn(LogTarget, "Graphics sync failed: {}", error.message);
    // Built before the error is moved into the outcome below, which would leave its message
    // unspecified.
    empty.summary = "Graphics: " + error.message;
    empty.failure = std::move(error);
    return empty;
}

std::expected<ProjectsOutcome, ServiceError> sync_projects_step(ProjectsEngine const& engine, ApiClient& client,
                                                                std::string const& server_url,
                                                                Uuid const& device_id, RunOrigin origin,
                                                                ProgressReporter const& progress) {
    // Reported before the folder is looked up, so the step shows up even when that lookup fails.
    progress("projects", 0, 0);
    // The lambda gives a failed folder lookup the same type as an engine error, so both go through
    // the one classification below.
    auto outcome = [&]() -> std::expected<ProjectsOutcome, ServiceError> {
        auto const folder = projects_dir();
        if (!folder) return std::unexpected(local_error(folder.error()));
        return engine(client, device_id, server_url, *folder, origin,
                      [&](std::uint64_t done, std::uint64_t total) { progress("projects", done, total); });
    }();
    if (outcome) return outcome;
    auto error = std::move(outcome.error());
    ProjectsOutcome empty;
    switch (classify(error)) {
        case StepFailure::EndsRun: return std::unexpected(std::move(error));
        case StepFailure::Unavailable: empty.complete = true; return empty;
        case StepFailure::Other: break;
    }
    log_warn(LogTarget, "Saved projects sync failed: {}", error.message);
    empty.summary = "Saved projects: " + error.message;
    empty.failure = std::move(error);
    return empty;
}

nlohmann::ordered_json check_in_body(std::vector<std::string_view> const& installed_hashes,
                                     std::vector<InstallFailure> const& install_failures) {
    // Built only when needed: a folder of thousands of fonts would otherwise cost a set per sync.
    std::set<std::string> installed;
    if (!install_failures.empty())
        for (auto const hash : installed_hashes) installed.emplace(hash);
    auto results = nlohmann::ordered_json::array();
    for (auto const& [sha256, message] : install_failures) {
        // Counts entries kept, not failures seen: those skipped as installed use up no room. Of
        // 2,100 failures with 150 installed since, all the other 1,950 are sent.
        if (results.size() == MostFontResults) break;
        if (installed.contains(sha256)) continue;  // installed after all, e.g. by a later retry
        nlohmann::ordered_json entry;
        // ordered_json writes keys in the order they were added, so the ascending order comes from
        // these statements and must survive any new key.
        entry["message"] = first_scalars(message, MostMessageScalars);
        entry["sha256"] = sha256;
        entry["state"] = "error";
        results.push_back(std::move(entry));
    }
    nlohmann::ordered_json body;
    body["appVersion"] = std::string{program_version()};
    body["fontResults"] = std::move(results);
    // Has to be the last key added: ordered_json keeps its members in a vector, and another
    // insertion into body could move them and leave this reference dangling.
    auto& hashes = body["installedHashes"] = nlohmann::ordered_json::array();
    hashes.get_ref<nlohmann::ordered_json::array_t&>().reserve(installed_hashes.size());
    for (auto const hash : installed_hashes) hashes.push_back(hash);
    return body;
}

std::string check_in_text(std::vector<std::string_view> const& installed_hashes,
                          std::vector<InstallFailure> const& install_failures) {
    // Owns copies of the hashes, because the views passed in may not outlive the call.
    struct Kept {
        std::vector<std::string> hashes;
        std::vector<InstallFailure> failures;
        std::string text;
    };
    static std::mutex mutex;
    static std::optional<Kept> kept;
    // Held while the text is built too, so a second caller with the same input waits and then
    // reuses it.
    std::lock_guard lock(mutex);
    // Order counts: the same hashes in another scan order are written anew, since the body lists
    // them in that order.
    if (kept && std::ranges::equal(kept->hashes, installed_hashes) && kept->failures == install_failures)
        return kept->text;
    auto text = json::write_compact_sorted(check_in_body(installed_hashes, install_failures));
    // Replaced only once the text exists. If building it throws, the previous text stays together
    // with the input it belongs to.
    kept = Kept{{installed_hashes.begin(), installed_hashes.end()}, install_failures, text};
    return text;
}

std::expected<void, ServiceError> send_check_in(ApiClient& client, nlohmann::ordered_json const& body) {
    return api_post_no_reply(client, "/api/sync/v1/devices/check-in", body);
}

// A std::string picks this overload by exact match, although it could also convert to a JSON
// value; that way the finished text is not quoted as a JSON string.
std::expected<void, ServiceError> send_check_in(ApiClient& client, std::string body_text) {
    return api_post_text_no_reply(client, "/api/sync/v1/devices/check-in", std::move(body_text));
}

}  // namespace zvn
