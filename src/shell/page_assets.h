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

class PageAssets {
public:
    // `key` is "/" followed by the file's path in the page folder.
    void add(std::string key, std::span<unsigned char const> bytes);
    [[nodiscard]] std::optional<std::span<unsigned char const>> find(std::string_view key) const;
    // "'sha256-<base64>'" of every script file, the hashes that apply to every page.
    [[nodiscard]] std::vector<std::string> script_hashes() const;

private:
    std::map<std::string, std::span<unsigned char const>, std::less<>> files_;
};

// The page key of a request for our own page, e.g. "zelvane-app://main/a/b.css?x" -> "/a/b.css";
// none for another scheme or host, for ".." or "." segments, or for encoded slashes and NULs.
[[nodiscard]] std::optional<std::string> page_key_for_uri(std::string_view uri, std::string_view scheme,
                                                          std::string_view host);

[[nodiscard]] std::string_view content_type_for(std::string_view key);

// The policy's directives in order, script-src extended by `script_hashes`.
[[nodiscard]] std::string content_security_policy(std::vector<std::pair<std::string, std::string>> const& directives,
                                                  std::vector<std::string> const& script_hashes);

[[nodiscard]] std::string script_hash(std::span<unsigned char const> bytes);

}  // namespace zvn
