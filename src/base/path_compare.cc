/*
 * Splits paths into non-empty components, then joins or compares those lists as text alone: the
 * disk is not consulted and ".." is not resolved.
 */
#include "base/path_compare.h"

#include <vector>

namespace zvn {
namespace {

// Components without the empty ones a doubled or trailing "/" leaves behind.
std::vector<std::string> components(std::filesystem::path const& path) {
    std::vector<std::string> parts;
    for (auto const& part : path) {
        auto text = part.string();
        if (!text.empty()) parts.push_back(std::move(text));
    }
    return parts;
}

}  // namespace

std::string comparable_path(std::filesystem::path const& path) {
    std::string text;
    for (auto const& part : components(path)) {
        if (part == "/") {
            text = "/";
            continue;
        }
        // The root component already ends in a slash, so "/", "g", "Art" give "/g/Art", not
        // "//g/Art".
        if (!text.empty() && text.back() != '/') text += '/';
        text += part;
    }
    return text;
}

bool path_is_within(std::filesystem::path const& path, std::filesystem::path const& root) {
    auto const inner = components(path);
    auto const outer = components(root);
    // Without the empty test, an empty root would pass the loop zero times and contain every path.
    if (outer.empty() || inner.size() < outer.size()) return false;
    for (std::size_t i = 0; i < outer.size(); ++i)
        if (inner[i] != outer[i]) return false;
    return true;
}

}  // namespace zvn
