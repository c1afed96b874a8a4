#pragma once

// minisign signatures, checked with OpenSSL in memory before a downloaded package touches the
// disk. The build carries the public key as the Base64 text of a minisign public-key file; an
// offer carries the Base64 text of the package's .minisig file. Both forms of signature count:
// "ED" signs the BLAKE2b-512 digest of the file (minisign's default), the legacy "Ed" the file
// itself; the global signature over the trusted comment is always checked, so a changed comment
// fails like a changed package.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zvn {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// "Invalid encoding in minisign data" or the Base64 decoder's text.
[[nodiscard]] std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_text);

// Fails with "The signature was created with a different key than the one provided",
// "The signature verification failed", "Invalid encoding in minisign data", the Base64 decoder's
// text, or "This signature algorithm is not supported by this implementation".
[[nodiscard]] std::expected<void, std::string> verify_minisign(std::string_view data, MinisignPublicKey const& key,
                                                               std::string_view signature_base64);

}  // namespace zvn
