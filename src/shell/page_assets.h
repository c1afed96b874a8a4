#pragma once

// Serving the embedded page: which request names which file, its content type, and the security
// policy sent with every page. Only files of the page folder are ever served; a request that
// leaves it ("..", a foreign host) gets nothing.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvn {

// The page's files stay as compiled in, most of them compressed with Brotli, and are
// decompressed one at a time when served, so the program does not hold the page twice.
class PageAssets {
public:
    // `key` is "/" followed by the file's path in the page folder; `brotli` when `bytes` are the
    // file compressed. The bytes are borrowed: they must outlive the assets.
    void add(std::string key, std::span<unsigned char const> bytes, bool brotli = false);
    // The file's content, decompressed; nullopt for no such file or compressed bytes that are damaged.
    [[nodiscard]] std::optional<std::string> find(std::string_view key) const;
    // "'sha256-<base64>'" of every script file, the hashes that apply to every page.
    [[nodiscard]] std::vector<std::string> script_hashes() const;

private:
    struct Stored {
        std::span<unsigned char const> bytes;
        bool brotli = false;
    };
    std::map<std::string, Stored, std::less<>> files_;
};

// The bytes that Brotli compressed into `compressed`; nullopt when they are not a whole, valid stream.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::span<unsigned char const> compressed);

// The page key of a request for our own page, e.g. "zelvane-app://main/a/b.css?x" -> "/a/b.css";
// none for another scheme or host, for ".." or "." segments, or for encoded slashes and NULs.
[[nodiscard]] std::optional<std::string> page_key_for_uri(std::string_view uri, std::string_view scheme,
                                                          std::string_view host);

[[nodiscard]] std::string_view content_type_for(std::string_view key);

// The policy's directives in order, script-src extended by `script_hashes`.
[[nodiscard]] std::string content_security_policy(std::vector<std::pair<std::string, std::string>> const& directives,
                                                  std::vector<std::string> const& script_hashes);

[[nodiscard]] std::string script_hash(std::string_view bytes);

}  // namespace zvn
