#pragma once

#include <algorithm>
#include <string_view>

namespace zvn {

// Text shaped like a SHA-256 digest: exactly 64 ASCII hex digits, in either case. Upper-case
// digits pass here and then match no stored (lower-case) content key.
[[nodiscard]] inline bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace zvn
