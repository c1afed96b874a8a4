/*
 * Gathers what a font pass did in memory and later writes it to the config in one update. The
 * record functions only append to the outcomes; flushing takes everything out, so the same object
 * can go on collecting and a later flush holds only newer entries.
 */
#include "sync/font_pass_outcomes.h"

#include <utility>

#include "config/config_store.h"

namespace zvn {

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
    // The message is copied here because the next call moves it away.
    outcomes.installFailures.emplace_back(font.sha256, message);
    record_font_error(outcomes, FontOperation::Install, font.fileName, std::move(message), now);
}

std::expected<void, std::string> flush_font_outcomes(FontPassOutcomes& outcomes, Uuid const& device_id,
                                                     UtcTime now) {
    // Emptied before the write, so entries taken by a failed update are not offered again.
    auto const taken = std::exchange(outcomes, FontPassOutcomes{});
    return update_config([&](AppConfig& config) {
        // A computer disconnected or paired anew during the run keeps its own state.
        if (config.deviceId != device_id) return;
        // Erasing a hash that is no longer selected does nothing.
        for (auto const& hash : taken.uploadedHashes) config.selectedLocalFontHashes.erase(hash);
        merge_recent_errors(config.recentFontErrors, taken.successes, taken.errors, now);
    });
}

}  // namespace zvn
