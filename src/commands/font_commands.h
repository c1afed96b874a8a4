#pragma once

// The page's font commands: choosing a local font for upload, marking a favourite, switching
// "sync all fonts", and taking a font out of the online catalog. Apart from the removal, which is
// one call to the service, they only record the user's choice; the next sync acts on it.

#include <functional>
#include <string>
#include <string_view>

#include "scheduler/sync_trigger.h"
#include "shell/page_bridge.h"

namespace zvn {

class AppHandle;
class DeviceCredentials;

// {"selectedCount","maxFonts"}, then a "watcher" sync so that quick changes merge into one run.
[[nodiscard]] CommandAnswer set_font_sync_selection_command(std::string const& sha256, bool selected,
                                                            std::function<void(SyncTrigger)> const& request_sync);

// {"favorite","favoriteCount"}; nothing follows.
[[nodiscard]] CommandAnswer set_font_favorite_command(std::string const& sha256, bool favorite);

// {"syncAllFonts"}, after "state-changed" and, when switched on, a "manual" sync.
[[nodiscard]] CommandAnswer set_sync_all_fonts_command(bool enabled, AppHandle& app,
                                                       std::function<void(SyncTrigger)> const& request_sync);

// {"pendingCleanup","message"}, after "state-changed" and a "manual" sync. A credential the
// service rejects disconnects this computer.
[[nodiscard]] CommandAnswer remove_font_from_catalog_command(std::string const& sha256, DeviceCredentials& credentials,
                                                             AppHandle& app,
                                                             std::function<void(SyncTrigger)> const& request_sync);

}  // namespace zvn
