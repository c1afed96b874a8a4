#pragma once

// Which file already in a project's folder is a listed file's copy. A pass that placed a file and
// lost its record (killed before its save, a state file that could not be written, a new
// pairing) finds the file again instead of fetching it once more beside itself.

#include <optional>
#include <string>

#include "base/uuid.h"
#include "client/projects_records.h"
#include "platform/open_folder.h"
#include "projects/projects_state.h"

namespace zvn {

// Whether the project tracks a file other than `id` at `relative`: two files of a project are
// never tracked at one path.
[[nodiscard]] bool tracked_for_another(TrackedProject const& project, Uuid const& id, std::string const& relative);

// The relative path of the listed file's copy below `project_folder`: `relative` itself, or a
// numbered name ("plan (2).svg", "plan (3).svg", ...) this program could have placed it under,
// since it takes the first name that is free and not tracked for another file. A copy is a
// plain file reached without following a link, of the listed size and, where the listing states
// one, of the listed hash, at a path not tracked for another file. None when there is no copy.
[[nodiscard]] std::optional<std::string> placed_copy(OpenFolder const& project_folder, TrackedProject const& project,
                                                     RemoteProjectFile const& file, std::string const& relative);

}  // namespace zvn
