#include "shell/page_assets.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace zvn {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void PageAssets::add(std::string key, std::span<unsigned char const> bytes) { files_[std::move(key)] = bytes; }

std::optional<std::span<unsigned char const>> PageAssets::find(std::string_view key) const {
    auto const it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> PageAssets::script_hashes() const {
    std::vector<std::string> hashes;
    for (auto const& [key, bytes] : files_) {
        if (key.ends_with(".js")) hashes.push_back(script_hash(bytes));
    }
    return hashes;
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
        if (c == '%' && i + 2 < uri.size() && hex_value(uri[i + 1]) >= 0 && hex_value(uri[i + 2]) >= 0) {
            c = static_cast<char>(hex_value(uri[i + 1]) * 16 + hex_value(uri[i + 2]));
            // An encoded separator or NUL would let a request name something the path does not show.
            if (c == '/' || c == '\\' || c == '\0') return std::nullopt;
            i += 2;
        } else if (c == '\\') {
            return std::nullopt;
        }
        key.push_back(c);
    }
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
        if (name == "script-src") {
            for (auto const& hash : script_hashes) policy += " " + hash;
        }
    }
    return policy;
}

std::string script_hash(std::span<unsigned char const> bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
    int const n = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
    return "'sha256-" + std::string(reinterpret_cast<char const*>(base64.data()), static_cast<std::size_t>(n)) + "'";
}

}  // namespace zvn
