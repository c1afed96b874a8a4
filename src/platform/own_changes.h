#pragma once

// The program's own writes in watched folders, and the file names no sync reacts to.
//
// Every writer marks a path right before it replaces, moves or deletes it; the file watcher then
// ignores notifications for that path for 10 s, so the program's own work never requests another
// sync. Staged files need no mark: their names (".name.zvn-xxxx.tmp") are ignored names.

#include <filesystem>
#include <string_view>

#include "base/clock.h"

namespace zvn {

// Records that the program is about to change `path`, at the system's monotonic time.
void mark_own_change(std::filesystem::path const& path);
// The same at a given monotonic time (for callers and tests that run on their own Clock).
void mark_own_change(std::filesystem::path const& path, MonoTime now);

// True when `path` was marked less than 10 s before `now`; a mark later than `now` counts as
// age zero.
[[nodiscard]] bool is_recent_own_change(std::filesystem::path const& path, MonoTime now);

// True for hidden, temporary and backup names: a last component that is missing or not UTF-8,
// begins with "." or "~$", ends with "~", or ends (ASCII case ignored) with ".tmp", ".temp",
// ".part", ".partial", ".crdownload", ".download", ".swp" or ".bak".
[[nodiscard]] bool is_ignored_file_name(std::filesystem::path const& path);
// The same for a name alone, as a folder's listing gives it: a walk of thousands of files need
// not make a path of each name.
[[nodiscard]] bool is_ignored_name(std::string_view name);

}  // namespace zvn
