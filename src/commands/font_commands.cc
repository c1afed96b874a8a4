/*
 * Answers the page's font commands by checking the request, saving or removing, and then reporting
 * back as compact JSON. A step that fails returns its error text at once, so the page event and
 * the sync request in these commands follow only a change that went through. The sync trigger is
 * handed in by the caller; no upload is done here.
 */
#include "commands/font_commands.h"

#include <nlohmann/json.hpp>

#include "adapters/disconnect.h"
#include "adapters/sync_events.h"
#include "base/hex.h"
#include "base/json_io.h"
#include "config/config_changes.h"
#include "config/config_store.h"
#include "fonts/catalog_removal.h"
#include "fonts/font_scan.h"
#include "platform/device_credentials.h"

namespace zvn {
namespace {

// The page sends the content key of a font from the snapshot; anything else is refused before a
// file or the configuration is read.
bool is_font_hash(std::string_view text) { return is_sha256_hex(text); }

}  // namespace

CommandAnswer set_font_sync_selection_command(std::string const& sha256, bool selected,
                                              std::function<void(SyncTrigger)> const& request_sync) {
    if (!is_font_hash(sha256)) return std::unexpected(std::string{"Zelvane refused an invalid font selection."});
    // The font is confirmed before the configuration lock is taken: a scan is slow.
    if (auto font = find_local_font(sha256); !font) return std::unexpected(std::move(font.error()));
    auto result = save_font_selection(sha256, selected);
    if (!result) return std::unexpected(std::move(result.error()));
    request_sync(SyncTrigger::Watcher);
    // ordered_json keeps the keys as written; plain json would sort maxFonts first.
    return json::write_compact(
        nlohmann::ordered_json{{"selectedCount", result->selectedCount}, {"maxFonts", result->maxFonts}});
}

CommandAnswer set_font_favorite_command(std::string const& sha256, bool favorite) {
    if (!is_font_hash(sha256)) return std::unexpected(std::string{"Zelvane refused an invalid font favorite."});
    // A hash that names no local font ends here, before the configuration is changed.
    if (auto font = find_local_font(sha256); !font) return std::unexpected(std::move(font.error()));
    auto result = toggle_font_favorite(sha256, favorite);
    if (!result) return std::unexpected(std::move(result.error()));
    return json::write_compact(
        nlohmann::ordered_json{{"favorite", result->favorite}, {"favoriteCount", result->favoriteCount}});
}

CommandAnswer set_sync_all_fonts_command(bool enabled, AppHandle& app,
                                         std::function<void(SyncTrigger)> const& request_sync) {
    if (auto saved = save_sync_all_fonts(enabled); !saved) return std::unexpected(std::move(saved.error()));
    emit_state_changed(app);
    // Switching off is saved and announced but asks for no sync.
    if (enabled) request_sync(SyncTrigger::Manual);
    return json::write_compact(nlohmann::ordered_json{{"syncAllFonts", enabled}});
}

CommandAnswer remove_font_from_catalog_command(std::string const& sha256, DeviceCredentials& credentials,
                                               AppHandle& app,
                                               std::function<void(SyncTrigger)> const& request_sync) {
    if (!is_font_hash(sha256)) return std::unexpected(std::string{"Zelvane refused an invalid font."});
    auto config = read_config();
    if (!config) return std::unexpected(std::move(config.error()));
    // The credential store is asked only when a device id is stored. A missing id and a missing
    // token end in the same message, and that return also guards the dereference of deviceId
    // below.
    auto const token = config->deviceId ? credentials.load_device_token() : std::nullopt;
    if (!token) return std::unexpected(std::string{"Connect this computer to Zelvane first."});
    auto const device_id = *config->deviceId;
    // The callback uses this call's locals by reference and the device id read with the token, so
    // a rejection is tied to the device the request was made for.
    auto removed = remove_catalog_font(sha256, *config, *token, [&](std::string const& rejected) {
        disconnect_rejected_device(credentials, device_id, rejected);
    });
    if (!removed) return std::unexpected(std::move(removed.error()));
    emit_state_changed(app);
    request_sync(SyncTrigger::Manual);
    return catalog_removal_result_json(*removed);
}

}  // namespace zvn
