#pragma once

#include <string>
#include <string_view>

namespace zvn {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or
// code points beyond U+10FFFF. Text that fails this cannot go into JSON or to the page unaltered.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with every byte that breaks UTF-8 replaced by U+FFFD, for showing raw bytes (a file
// name, a log file) where only text may go.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end; trimming stops
// at a malformed sequence.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (the root locale's mapping, not only ASCII): the key of
// every display order and of the case-blind name comparisons.
[[nodiscard]] std::string lower_case(std::string_view text);

}  // namespace zvn
