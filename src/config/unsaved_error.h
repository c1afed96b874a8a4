#pragma once

// The last error of a sync run that config.json could not take: when the data folder's disk is
// full or read-only, the run's failure cannot be stored as `lastError` either, and the window
// would show no problem at all while nothing syncs. The worker keeps it here until a later save
// of a run's end succeeds; the snapshot shows it before the stored one. Process-wide, guarded by
// a mutex: the worker writes it, the page's commands read it.

#include <optional>
#include <string>

namespace zvn {

void keep_unsaved_error(std::string message);
// A run's end was stored: what config.json says holds again.
void forget_unsaved_error();
[[nodiscard]] std::optional<std::string> unsaved_error();

}  // namespace zvn
