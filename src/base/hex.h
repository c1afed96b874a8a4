#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace zvn {

// The value of one hex digit, in either case; -1 for any other character.
[[nodiscard]] constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes as lower-case hex digits, two per byte: the form content keys are written in.
[[nodiscard]] inline std::string lower_hex(std::span<unsigned char const> bytes) {
    constexpr std::string_view Digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char const byte : bytes) {
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0x0f];
    }
    return hex;
}

// Text shaped like a SHA-256 digest: exactly 64 ASCII hex digits, in either case. Upper-case
// digits pass here and then match no stored (lower-case) content key.
[[nodiscard]] inline bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace zvn
