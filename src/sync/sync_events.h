#pragma once

// Events from the sync side to the page.

#include "platform/app_handle.h"

namespace zvn {

// Tells the page to read its state again ("state-changed", no data), then refreshes the tray
// texts. A failed emit is dropped: the tray still follows, and the page catches up on its next
// read.
void emit_state_changed(AppHandle& app);

}  // namespace zvn
