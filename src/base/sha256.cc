#include "base/sha256.h"

#include <array>

#include <openssl/sha.h>

namespace zvn {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest.data());
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char byte : digest) {
        out += Hex[byte >> 4];
        out += Hex[byte & 0x0f];
    }
    return out;
}

}  // namespace zvn
