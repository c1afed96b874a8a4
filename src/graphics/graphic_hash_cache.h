#pragma once

// The content keys of graphics files already hashed by this process, so that a rescan of an
// unchanged folder reads no file: an entry is reused while the file is the same version of the
// same file (platform/file_version.h). Size and modification time alone do not tell: `cp -p`,
// `rsync -t`, `tar x` and `touch -r` put another content of the same size under the old time,
// but never keep the inode and change time too. As version-control systems do for racy
// timestamps, an entry is trusted only when the file's modification lies clearly before the scan
// that recorded it; a file changed again within the same timestamp tick as the hashing would
// otherwise keep its old key. Process-wide and guarded by a mutex: the sync and the page's status
// list scan at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_version.h"

namespace zvn {

// Whether a file modified at `modifiedNs` was settled when it was read at `readAtNs` (both
// nanoseconds since the epoch). Timestamps are coarser than the clock: the kernel stamps writes
// from a clock that lags by a tick, and some file systems (FAT, SMB shares) keep 1 or 2 s, so a
// file changed again in place within that margin may keep its times; what was read from it is
// trusted later only when it is older than the margin.
[[nodiscard]] bool settled_when_read(std::int64_t modifiedNs, std::int64_t readAtNs);

// The key recorded for `path` when its version still matches and is trusted.
[[nodiscard]] std::optional<std::string> cached_graphic_hash(std::string const& path, FileVersion const& version);

// Records the key that a scan which started at `scanStartNs` (wall clock, nanoseconds since the
// epoch, taken before the file was read) computed for `path` at `version`.
void remember_graphic_hash(std::string const& path, FileVersion const& version, std::int64_t scanStartNs,
                           std::string_view sha256);

// Forgets the entries below `root` (a path text ending in "/") that are not in `seen` (the paths
// of one scan, each of them remembered), so that deleted files do not stay in memory.
void forget_unseen_graphic_hashes(std::string const& root, std::vector<std::string_view> const& seen);

}  // namespace zvn
