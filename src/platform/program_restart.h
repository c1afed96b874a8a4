#pragma once

// Restarting into a new program file: the process image is replaced in place (same process id),
// so the new program starts with this one's arguments and environment. Every descriptor above
// the standard streams is marked close-on-exec first, so nothing of this process leaks into the
// new one: the single-instance lock and socket close with the exec, and the new program takes
// them over as any first launch does.

#include <filesystem>
#include <string>
#include <vector>

namespace zvn {

// `args` (program path first) without any "--hidden", plus "--hidden" when the window is hidden
// now, so that the restarted program comes back as the user left it.
[[nodiscard]] std::vector<std::string> restart_arguments(std::vector<std::string> const& args, bool window_visible);

// Returns only when the exec failed, with the reason.
[[nodiscard]] std::string exec_program(std::filesystem::path const& program, std::vector<std::string> const& args);

}  // namespace zvn
