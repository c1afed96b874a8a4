#pragma once

// The graphics and saved-projects steps of a sync run, and the device check-in that ends it.
//
// Only two failures of either step end the run: a rejected credential and a paused account.
// Anything else is logged, becomes the run's summary when it has none, and the run goes on with
// the fonts already synced; a feature the service does not offer (404) counts as complete.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "adapters/graphics_outcome.h"
#include "adapters/projects_outcome.h"
#include "adapters/sync_engines.h"
#include "base/uuid.h"
#include "client/api_client.h"
#include "client/service_error.h"
#include "config/app_config.h"
#include "fonts/font_pass_outcomes.h"

namespace zvn {

[[nodiscard]] std::expected<GraphicsOutcome, ServiceError> sync_graphics_step(GraphicsEngine const& engine,
                                                                              ApiClient& client,
                                                                              AppConfig const& config,
                                                                              Uuid const& device_id,
                                                                              RunOrigin origin,
                                                                              ProgressReporter const& progress);

[[nodiscard]] std::expected<ProjectsOutcome, ServiceError> sync_projects_step(ProjectsEngine const& engine,
                                                                              ApiClient& client,
                                                                              std::string const& server_url,
                                                                              Uuid const& device_id,
                                                                              RunOrigin origin,
                                                                              ProgressReporter const& progress);

// The check-in body: `appVersion`, `fontResults` (failed installs whose hash the final scan did
// not find installed after all, at most 2,000, messages cut to 500 characters) and `installedHashes` (the final scan's hashes in
// scan order, duplicates kept). Keys in ascending order, as every request body.
[[nodiscard]] nlohmann::ordered_json check_in_body(std::vector<std::string_view> const& installed_hashes,
                                                   std::vector<InstallFailure> const& install_failures);
// The same body written as every request body is. The text of the last check-in is kept and
// given again while the hashes and failures are the same, byte for byte: a folder of thousands
// of fonts would otherwise build and write the same few hundred KB at every sync.
[[nodiscard]] std::string check_in_text(std::vector<std::string_view> const& installed_hashes,
                                        std::vector<InstallFailure> const& install_failures);

// POST "/api/sync/v1/devices/check-in"; any 2xx is success, the reply is not read.
[[nodiscard]] std::expected<void, ServiceError> send_check_in(ApiClient& client, nlohmann::ordered_json const& body);
[[nodiscard]] std::expected<void, ServiceError> send_check_in(ApiClient& client, std::string body_text);

}  // namespace zvn
