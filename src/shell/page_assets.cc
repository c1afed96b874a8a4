/*
 * Holds the page's embedded files by key and supplies what is needed to serve them:
 * page_key_for_uri turns a request URI into a key, find returns the bytes under a key, unpacked if
 * stored as brotli, and content_type_for picks the type from the key's ending. script_hashes runs
 * the stored scripts through find and script_hash, and content_security_policy puts such hashes
 * into the policy. Scripts must be added before the hashes are taken, or they will be missing from
 * the list.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/hex.h"

namespace zvn {

void PageAssets::add(std::string key, std::span<unsigned char const> bytes, bool brotli) {
    // Adding a key again replaces its entry. Nothing is unpacked here, so damaged brotli data
    // shows only when the file is looked up.
    files_[std::move(key)] = Stored{bytes, brotli};
}

std::optional<std::string> PageAssets::find(std::string_view key) const {
    auto const it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    auto const& [bytes, brotli] = it->second;
    if (brotli) return brotli_decompress(bytes);
    return std::string{reinterpret_cast<char const*>(bytes.data()), bytes.size()};
}

std::vector<std::string> PageAssets::script_hashes() const {
    std::vector<std::string> hashes;
    for (auto const& [key, stored] : files_) {
        if (!key.ends_with(".js")) continue;
        // Hashes the unpacked text that find returns, not the stored bytes, since a browser
        // compares the hash with the script's own text. A script that cannot be unpacked is left
        // out.
        if (auto const text = find(key)) hashes.push_back(script_hash(*text));
    }
    return hashes;
}

std::optional<std::string> brotli_decompress(std::span<unsigned char const> compressed) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return std::nullopt;
    std::string out;
    std::size_t available_in = compressed.size();
    auto const* next_in = compressed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::array<std::uint8_t, 16 * 1024> chunk{};
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The output window is reset for each round, while available_in and next_in carry on where
        // the decoder stopped. The decoder lowers available_out by what it wrote, so a round that
        // leaves 6384 of 16384 bytes free appends 10000.
        std::size_t available_out = chunk.size();
        auto* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<char const*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(decoder);
    // A stream cut short asks for more input; trailing bytes after its end are damage as well.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

std::optional<std::string> page_key_for_uri(std::string_view uri, std::string_view scheme, std::string_view host) {
    std::string const prefix = std::string{scheme} + "://" + std::string{host};
    if (!uri.starts_with(prefix)) return std::nullopt;
    uri.remove_prefix(prefix.size());
    uri = uri.substr(0, uri.find_first_of("?#"));
    if (uri.empty()) return std::string{"/"};
    if (uri.front() != '/') return std::nullopt;  // "main.evil.com" and the like
    std::string key;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        char c = uri[i];
        if (c == '%' && i + 2 < uri.size() && hex_digit_value(uri[i + 1]) >= 0 && hex_digit_value(uri[i + 2]) >= 0) {
            c = static_cast<char>(hex_digit_value(uri[i + 1]) * 16 + hex_digit_value(uri[i + 2]));
            // An encoded separator or NUL would let a request name something the path does not show.
            if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
            i += 2;
        } else if (c == '\\') {
            return std::nullopt;
        }
        key.push_back(c);
    }
    // Runs on the decoded key, so "/%2e%2e/x" is caught like "/../x". Each round drops one "/" and
    // the segment after it; the key starts with "/", so the character removed first is never part
    // of a name.
    std::string_view rest = key;
    while (!rest.empty()) {
        rest.remove_prefix(1);
        auto const segment = rest.substr(0, rest.find('/'));
        if (segment == "." || segment == "..") return std::nullopt;
        rest.remove_prefix(segment.size());
    }
    return key;
}

std::string_view content_type_for(std::string_view key) {
    struct Type {
        std::string_view ext, type;
    };
    constexpr std::array types{
        Type{".html", "text/html; charset=utf-8"}, Type{".css", "text/css; charset=utf-8"},
        Type{".js", "text/javascript; charset=utf-8"}, Type{".png", "image/png"},
        Type{".svg", "image/svg+xml"}, Type{".json", "application/json"},
    };
    for (auto const& t : types) {
        if (key.ends_with(t.ext)) return t.type;
    }
    return "application/octet-stream";
}

std::string content_security_policy(std::vector<std::pair<std::string, std::string>> const& directives,
                                    std::vector<std::string> const& script_hashes) {
    std::string policy;
    for (auto const& [name, sources] : directives) {
        if (!policy.empty()) policy += "; ";
        policy += name + " " + sources;
        // Hashes go only behind script-src, each after a space; when the directives do not include
        // it, the hashes are not used.
        if (name == "script-src") {
            for (auto const& hash : script_hashes) policy += " " + hash;
        }
    }
    return policy;
}

std::string script_hash(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest.data());
    // For 32 digest bytes this is 4 * (34 / 3) + 1 = 45: 44 base64 characters and the NUL that
    // EVP_EncodeBlock writes. The returned n leaves the NUL out.
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
    int const n = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
    return "'sha256-" + std::string(reinterpret_cast<char const*>(base64.data()), static_cast<std::size_t>(n)) + "'";
}

}  // namespace zvn
