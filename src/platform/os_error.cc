#include "platform/os_error.h"

#include <cstring>

namespace zvn {

std::string os_error_text(int err) {
    char buffer[256];
    // The GNU strerror_r, which returns the message (possibly a static string, not `buffer`).
    std::string text = strerror_r(err, buffer, sizeof buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text + " (os error " + std::to_string(err) + ")";
}

}  // namespace zvn
