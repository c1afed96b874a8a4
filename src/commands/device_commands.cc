/*
 * Each command carries out its request first and tells the page only when that succeeded, so a
 * failure answers with its text and sends no event.
 */
#include "commands/device_commands.h"

#include <nlohmann/json.hpp>

#include "adapters/sync_events.h"
#include "base/json_io.h"
#include "pairing/device.h"

namespace zvn {

CommandAnswer disconnect_command(DeviceCredentials& credentials, AppHandle& app) {
    auto result = disconnect_device(credentials);
    if (!result) return std::unexpected(std::move(result.error()));
    emit_state_changed(app);
    return disconnect_result_json(*result);
}

CommandAnswer rename_device_command(DeviceCredentials& credentials, AppHandle& app, std::string const& name) {
    auto stored = rename_device_request(credentials, name);
    if (!stored) return std::unexpected(std::move(stored.error()));
    emit_state_changed(app);
    // Written as JSON so that the name is quoted and escaped: ab"c goes out as "ab\"c".
    return json::write_compact(nlohmann::ordered_json(*stored));
}

CommandAnswer resume_sync_command(DeviceCredentials& credentials, AppHandle& app,
                                  std::function<void()> const& request_manual_sync) {
    auto resumed = resume_sync_request(credentials);
    if (!resumed) return std::unexpected(std::move(resumed.error()));
    emit_state_changed(app);
    request_manual_sync();
    // The answer must be JSON, so success without a result is the text null.
    return std::string{"null"};
}

}  // namespace zvn
