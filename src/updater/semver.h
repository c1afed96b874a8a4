#pragma once

// Semantic versions (semver.org, 2.0.0): what the update service offers and what this program is.
// Precedence compares major, minor and patch numerically; a pre-release ranks below its release
// and compares identifier by identifier (numbers numerically and below words, a longer list above
// its prefix); build metadata never changes precedence, so "1.0.0+a" and "1.0.0+b" are the same
// release and neither is an update of the other.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zvn {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;
};

// Strict: no leading "v", no leading zeros in numbers, identifiers of [0-9A-Za-z-], none empty.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

[[nodiscard]] std::strong_ordering compare_precedence(SemVer const& a, SemVer const& b);

// "1.2.3-rc.1+build.5".
[[nodiscard]] std::string to_string(SemVer const& version);

}  // namespace zvn
