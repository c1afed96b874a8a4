/*
 * Makes, parses and prints 128-bit UUIDs. Parsing picks the form by length, strips braces or the
 * URN prefix, and passes the rest to one digit reader; failures come back as text, which the JSON
 * reader attaches to its node. Generation takes bytes from a random source and then overwrites the
 * version and variant bits.
 */
#include "base/uuid.h"

#include <span>

#include "base/random.h"

namespace zvn {
namespace {

constexpr std::string_view UrnPrefix = "urn:uuid:";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `digits` holds exactly 32 hex digits, or 36 characters with hyphens at 8, 13, 18 and 23.
std::expected<Uuid, std::string> parse_digits(std::string_view digits, bool hyphenated) {
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < digits.size();) {
        // Hyphens sit between groups of 8, 4, 4, 4 and 12 digits; each group is even, so stepping
        // by two lands on every hyphen position and i + 1 stays inside the text.
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (digits[i] != '-') return std::unexpected("a hyphen is missing at position " + std::to_string(i + 1));
            ++i;
            continue;
        }
        int const high = hex_value(digits[i]);
        int const low = hex_value(digits[i + 1]);
        if (high < 0 || low < 0) return std::unexpected(std::string("invalid character in the hex digits"));
        // The digits "67" give 6 * 16 + 7 = 103, the byte 0x67.
        uuid.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

}  // namespace

Uuid new_uuid_v4() { return new_uuid_v4(system_random()); }

Uuid new_uuid_v4(Random& random) {
    Uuid uuid;
    random.fill(std::as_writable_bytes(std::span{uuid.bytes}));
    // The low four bits stay random: 0xAB becomes 0x4B.
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
    // The low six bits stay random: 0xFF becomes 0xBF.
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
    if (text.size() == 32) return parse_digits(text, false);
    if (text.size() == 36) return parse_digits(text, true);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse_digits(text.substr(1, 36), true);
    // The prefix has 9 characters and the hyphenated form 36, which makes 45; the prefix has to be
    // in lower case.
    if (text.size() == 45 && text.starts_with(UrnPrefix)) return parse_digits(text.substr(UrnPrefix.size()), true);
    return std::unexpected("invalid length " + std::to_string(text.size()) +
                           ": expected 32 hex digits, 36 characters hyphenated, 38 in braces or 45 as a URN");
}

std::string to_string(Uuid const& uuid) {
    constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        // Bytes 4, 6, 8 and 10 follow 8, 12, 16 and 20 digits, the places where parse_digits
        // expects hyphens.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += Digits[uuid.bytes[i] >> 4];
        text += Digits[uuid.bytes[i] & 0x0F];
    }
    return text;
}

json::Read<Uuid> read_uuid(json::Node const& node) {
    auto text = node.as_string();
    if (!text) return std::unexpected(node.invalid_type("a UUID string"));
    auto uuid = parse_uuid(*text);
    if (!uuid) return std::unexpected(node.error("invalid UUID: " + uuid.error()));
    return *uuid;
}

}  // namespace zvn
