/*
 * Decodes minisign's text files and checks a signature over data in memory with OpenSSL. Both
 * kinds of file arrive wrapped in an outer Base64 layer; inside are text lines, of which the
 * second, and in a signature also the fourth, is Base64 again and holds the raw bytes.
 * verify_minisign parses the signature, settles the algorithm and the key id, and then needs two
 * Ed25519 checks to pass. Failures travel as text in std::expected.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

namespace zvn {
namespace {

constexpr std::string_view BadEncoding = "Invalid encoding in minisign data";
constexpr std::string_view UntrustedPrefix = "untrusted comment:";
constexpr std::string_view TrustedPrefix = "trusted comment: ";
constexpr std::size_t SignatureSize = 64;

// Strict decoder: the length must be a multiple of four, and a "=" before the last two places
// counts as an invalid symbol. Empty text decodes to an empty string.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
    auto const value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::unexpected(std::string{"Invalid Base64 length"});
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        int const v = value(text[i]);
        if (v < 0) return std::unexpected("Invalid Base64 symbol at offset " + std::to_string(i));
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<char>((bits >> 16) & 0xff));
            out.push_back(static_cast<char>((bits >> 8) & 0xff));
            out.push_back(static_cast<char>(bits & 0xff));
            bits = 0;
            count = 0;
        }
    }
    // A last group with padding holds fewer whole bytes, and its spare low bits are dropped.
    // "QUI=" gives 16, 20 and 8, so `bits` is 66824; shifted by 10 that is 65 ("A"), shifted by 2
    // and masked it is 66 ("B").
    if (count == 3) {
        out.push_back(static_cast<char>((bits >> 10) & 0xff));
        out.push_back(static_cast<char>((bits >> 2) & 0xff));
    } else if (count == 2) {
        out.push_back(static_cast<char>((bits >> 4) & 0xff));
    } else if (count == 1) {
        return std::unexpected(std::string{"Invalid Base64 length"});
    }
    return out;
}

// The file's lines, each without its line ending ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the decoded file must outlive them. A final line ending adds
    // no empty line: "a\nb\n" gives two lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Drops white space first, because a wrapped text or a final newline would fail the length check
// of base64_decode. The inner lines go to the decoder directly and get no such leniency.
std::expected<std::string, std::string> decode_file(std::string_view base64_text) {
    std::string compact;
    std::ranges::copy_if(base64_text, std::back_inserter(compact),
                         [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
    return base64_decode(compact);
}

struct Signature {
    std::string algorithm;
    std::string key_id;
    std::string signature;
    std::string trusted_comment;
    std::string global_signature;
};

std::expected<Signature, std::string> parse_signature(std::string_view base64_text) {
    auto file = decode_file(base64_text);
    if (!file) return std::unexpected(file.error());
    auto const lines = lines_of(*file);
    // The count is tested first because the lines are then indexed. Lines after the fourth are
    // ignored.
    if (lines.size() < 4 || !lines[0].starts_with(UntrustedPrefix) || !lines[2].starts_with(TrustedPrefix)) {
        return std::unexpected(std::string{BadEncoding});
    }
    auto body = base64_decode(lines[1]);
    if (!body) return std::unexpected(body.error());
    auto global = base64_decode(lines[3]);
    if (!global) return std::unexpected(global.error());
    // The body is 74 bytes: 2 of algorithm, 8 of key id and 64 of signature. With the exact size
    // known, the cuts below cannot run short.
    if (body->size() != 2 + 8 + SignatureSize || global->size() != SignatureSize) {
        return std::unexpected(std::string{BadEncoding});
    }
    // The trusted comment is kept without its prefix and line ending, since the global signature
    // covers the bare comment text.
    return Signature{body->substr(0, 2), body->substr(2, 8), body->substr(10), std::string{lines[2].substr(TrustedPrefix.size())},
                     *global};
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool ed25519_verify(MinisignPublicKey const& key, std::string_view signature, std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey{
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size())};
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx{EVP_MD_CTX_new()};
    // Ed25519 does its own hashing, so OpenSSL requires a null digest type here and the one-shot
    // verify call below. That call returns 0 for a mismatch and may return a negative value for an
    // error; just 1 counts as a match.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<unsigned char const*>(signature.data()), signature.size(),
                            reinterpret_cast<unsigned char const*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b_512(std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx{EVP_MD_CTX_new()};
    // Sized for the largest digest OpenSSL has, then cut to the length it reports, 64 bytes here.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) != 1) {
        return std::nullopt;
    }
    digest.resize(size);
    return digest;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_text) {
    auto file = decode_file(base64_text);
    if (!file) return std::unexpected(file.error());
    auto const lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(UntrustedPrefix)) return std::unexpected(std::string{BadEncoding});
    auto body = base64_decode(lines[1]);
    if (!body) return std::unexpected(body.error());
    // 42 bytes: 2 of algorithm, 8 of key id and 32 of key. A key is marked "Ed" even when its
    // signatures are of the "ED" form.
    if (body->size() != 2 + 8 + 32 || !body->starts_with("Ed")) return std::unexpected(std::string{BadEncoding});
    MinisignPublicKey key;
    std::copy_n(body->begin() + 2, 8, key.key_id.begin());
    std::copy_n(body->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<void, std::string> verify_minisign(std::string_view data, MinisignPublicKey const& key,
                                                 std::string_view signature_base64) {
    auto signature = parse_signature(signature_base64);
    if (!signature) return std::unexpected(signature.error());
    bool const prehashed = signature->algorithm == "ED";
    if (!prehashed && signature->algorithm != "Ed") {
        return std::unexpected(std::string{"This signature algorithm is not supported by this implementation"});
    }
    // `char` may be signed: byte 0xE0 would then be -32 and never equal 224, hence the cast.
    // Comparing ids before any cryptography lets a wrong key get its own message.
    if (!std::ranges::equal(signature->key_id, key.key_id,
                            [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
        return std::unexpected(std::string{"The signature was created with a different key than the one provided"});
    }
    std::optional<std::string> digest;
    if (prehashed) {
        digest = blake2b_512(data);
        if (!digest) return std::unexpected(std::string{"The signature verification failed"});
    }
    // The conditional yields a view in both cases, into `digest` or `data`, so nothing is copied
    // and `digest` must live until the call ends. The second check covers the 64 signature bytes
    // followed by the comment, which ties the comment to this very signature.
    if (!ed25519_verify(key, signature->signature, prehashed ? *digest : data) ||
        !ed25519_verify(key, signature->global_signature, signature->signature + signature->trusted_comment)) {
        return std::unexpected(std::string{"The signature verification failed"});
    }
    return {};
}

}  // namespace zvn
