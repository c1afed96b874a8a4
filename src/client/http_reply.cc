/*
 * Looks up reply headers by name and tests text for characters that would break a header line.
 */
#include "client/http_reply.h"

#include <algorithm>

namespace zvn {

// The view points into this reply's headers and is valid only while they are unchanged.
std::optional<std::string_view> HttpReply::header(std::string_view name) const {
    // Maps only A to Z, so the result does not depend on the locale.
    auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (auto const& h : headers) {
        if (std::ranges::equal(h.name, name, {}, lower, lower)) {
            return h.value;
        }
    }
    return std::nullopt;
}

bool has_line_break_or_nul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return text.find_first_of(std::string_view{"\r\n\0", 3}) != std::string_view::npos;
}

}  // namespace zvn
