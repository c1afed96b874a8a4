#pragma once

#include <string>

namespace zvn {

// The system's message for an errno value, e.g. "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int err);

}  // namespace zvn
