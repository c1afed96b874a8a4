#pragma once

// What the font pass of one sync run learnt, font by font, kept in memory and written into
// config.json in one locked update at a few fixed points of the run, so that a run with hundreds
// of fonts does not rewrite the file per font. A later success of the same operation on the same
// file clears an older problem; a new problem replaces the older one.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "client/catalog_records.h"
#include "client/entitlements.h"
#include "config/config_changes.h"

namespace zvn {

// A catalog font that failed to install in this run: its sha256 and the message.
using InstallFailure = std::pair<std::string, std::string>;

struct FontPassOutcomes {
    std::vector<FontError> errors;        // in the order recorded
    std::vector<ClearedError> successes;  // (operation, file name) pairs, in the order recorded
    std::vector<std::string> uploadedHashes;  // fonts the upload phase found stored in the catalog
    // Catalog fonts that failed to install: the check-in reports them; never written to config.json.
    std::vector<InstallFailure> installFailures;
};

void record_font_error(FontPassOutcomes& outcomes, FontOperation operation, std::string file_name,
                       std::string message, UtcTime now);
void record_font_success(FontPassOutcomes& outcomes, FontOperation operation, std::string file_name);
void record_uploaded_hash(FontPassOutcomes& outcomes, std::string sha256);
// Also records an "install" error for the font's file name with the same message.
void record_install_failure(FontPassOutcomes& outcomes, RemoteFont const& font, std::string message, UtcTime now);

// Empties `outcomes` whatever happens, then, while config.json still names `device_id`, drops
// the uploaded hashes from the selection and merges the successes and errors into
// recentFontErrors. Saves only when something changed; the error is the load's or save's text.
[[nodiscard]] std::expected<void, std::string> flush_font_outcomes(FontPassOutcomes& outcomes, Uuid const& device_id,
                                                                   UtcTime now);
// The same for a run that knows what recentFontErrors holds (`known`, kept up to date here):
// config.json is not read at all when the flush could change nothing in it, as in a sync that
// finds nothing to do.
[[nodiscard]] std::expected<void, std::string> flush_font_outcomes(FontPassOutcomes& outcomes, Uuid const& device_id,
                                                                   UtcTime now, std::vector<FontError>& known);

}  // namespace zvn
