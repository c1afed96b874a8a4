#pragma once

// UUIDs: the installation's identity, the service's identifiers and temporary file names.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json_io.h"

namespace zvn {

class Random;

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Byte order is the order of the hex digits, which is how sorted sets of UUIDs are written.
    friend bool operator==(Uuid const&, Uuid const&) = default;
    friend std::strong_ordering operator<=>(Uuid const&, Uuid const&) = default;
};

// A random version-4 UUID.
[[nodiscard]] Uuid new_uuid_v4();
[[nodiscard]] Uuid new_uuid_v4(Random& random);

// Accepts "67e55044-10b1-426f-9247-bb680e5fe0c8", the 32 hex digits alone, the hyphenated form
// in braces and "urn:uuid:" followed by the hyphenated form; hex digits in either case.
[[nodiscard]] std::expected<Uuid, std::string> parse_uuid(std::string_view text);

// Hyphenated, lower case, 36 characters.
[[nodiscard]] std::string to_string(Uuid const& uuid);

// A JSON string holding a UUID in one of the forms parse_uuid accepts.
[[nodiscard]] json::Read<Uuid> read_uuid(json::Node const& node);

}  // namespace zvn
