/*
 * Signals changed state to the page first, then the tray.
 */
#include "sync/sync_events.h"

namespace zvn {

void emit_state_changed(AppHandle& app) {
    (void)app.emit_event("state-changed", "null");
    app.refresh_tray();
}

}  // namespace zvn
