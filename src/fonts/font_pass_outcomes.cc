/*
 * Gathers results font by font through the record functions and turns them into a single config
 * update when a flush is called. Both public flushes end in flush_outcomes; the one given the
 * known errors first tries the merge on a copy and returns early when nothing would differ. Every
 * flush also discards installFailures, so a caller that needs them must read them before flushing.
 */
#include "fonts/font_pass_outcomes.h"

#include <optional>
#include <utility>
#include <vector>

#include "config/config_store.h"

namespace zvn {
namespace {

// Saves the outcomes; `known` becomes recentFontErrors as saved.
std::expected<void, std::string> flush_outcomes(FontPassOutcomes& outcomes, Uuid const& device_id, UtcTime now,
                                                std::vector<FontError>& known) {
    // Taken out before the update runs, so a failed save loses these outcomes instead of leaving
    // them for a later flush.
    auto const taken = std::exchange(outcomes, FontPassOutcomes{});
    auto saved = update_config([&](AppConfig& config) -> std::optional<std::vector<FontError>> {
        // A computer disconnected or paired anew during the run keeps its own state.
        if (config.deviceId != device_id) return std::nullopt;
        for (auto const& hash : taken.uploadedHashes) config.selectedLocalFontHashes.erase(hash);
        merge_recent_errors(config.recentFontErrors, taken.successes, taken.errors, now);
        return config.recentFontErrors;
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    // Holds no list when the device id did not match; known then keeps its earlier value.
    if (*saved) known = std::move(**saved);
    return {};
}

}  // namespace

void record_font_error(FontPassOutcomes& outcomes, FontOperation operation, std::string file_name,
                       std::string message, UtcTime now) {
    outcomes.errors.push_back(FontError{operation, std::move(file_name), std::move(message), now});
}

void record_font_success(FontPassOutcomes& outcomes, FontOperation operation, std::string file_name) {
    outcomes.successes.push_back(ClearedError{operation, std::move(file_name)});
}

void record_uploaded_hash(FontPassOutcomes& outcomes, std::string sha256) {
    outcomes.uploadedHashes.push_back(std::move(sha256));
}

void record_install_failure(FontPassOutcomes& outcomes, RemoteFont const& font, std::string message, UtcTime now) {
    // Copies the message before the next line moves it away; the order matters.
    outcomes.installFailures.emplace_back(font.sha256, message);
    record_font_error(outcomes, FontOperation::Install, font.fileName, std::move(message), now);
}

std::expected<void, std::string> flush_font_outcomes(FontPassOutcomes& outcomes, Uuid const& device_id,
                                                     UtcTime now) {
    std::vector<FontError> known;
    return flush_outcomes(outcomes, device_id, now, known);
}

std::expected<void, std::string> flush_font_outcomes(FontPassOutcomes& outcomes, Uuid const& device_id, UtcTime now,
                                                     std::vector<FontError>& known) {
    // Nothing to add or clear, and nothing old enough to drop: the file would stay as it is.
    bool const unchanged = outcomes.errors.empty() && outcomes.uploadedHashes.empty() && [&] {
        // With known empty, a hundred successes clear nothing, so the merged copy stays equal and
        // no update is made.
        auto merged = known;
        merge_recent_errors(merged, outcomes.successes, {}, now);
        return merged == known;
    }();
    if (unchanged) {
        // Successes and installFailures can still be held here, and would otherwise carry over
        // into the next flush.
        outcomes = FontPassOutcomes{};
        return {};
    }
    return flush_outcomes(outcomes, device_id, now, known);
}

}  // namespace zvn
