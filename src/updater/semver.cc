/*
 * Parses version text into numbers and identifier lists, orders two versions, and writes one back
 * as text. parse_semver takes the text apart from its end: build metadata, then pre-release, then
 * the three core numbers. compare_precedence relies on what the parser enforced, above all that
 * numeric identifiers have no leading zero, so a SemVer filled by hand must keep the same rules.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zvn {
namespace {

bool is_digits(std::string_view text) {
    // The test for empty text is needed because all_of is true for an empty range.
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
    if (!is_digits(text)) return std::unexpected(fmt::format("the {} version is not a number", what));
    if (text.size() > 1 && text.front() == '0') {
        return std::unexpected(fmt::format("the {} version has a leading zero", what));
    }
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is known to be digits alone, so what can still fail is the range:
    // 18446744073709551615 fits, one more does not.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected(fmt::format("the {} version is too large", what));
    }
    return value;
}

// Keeps empty parts, so callers can refuse stray dots: "1..2" gives "1", "" and "2", and empty
// text gives one empty part.
std::vector<std::string> split_dots(std::string_view text) {
    std::vector<std::string> parts;
    for (;;) {
        auto const dot = text.find('.');
        parts.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, std::string_view what,
                                                                      bool numbers_checked) {
    auto parts = split_dots(text);
    for (auto const& part : parts) {
        if (!is_identifier(part)) return std::unexpected(fmt::format("the {} has an empty or invalid part", what));
        // Leading zeros are refused just where identifiers are compared as numbers. "1.0.0-01"
        // fails, while "1.0.0-0", "1.0.0-01a" and "1.0.0+001" pass.
        if (numbers_checked && is_digits(part) && part.size() > 1 && part.front() == '0') {
            return std::unexpected(fmt::format("the {} has a number with a leading zero", what));
        }
    }
    return parts;
}

std::strong_ordering compare_identifier(std::string const& a, std::string const& b) {
    bool const a_number = is_digits(a);
    bool const b_number = is_digits(b);
    if (a_number && b_number) {
        // Without leading zeros the longer number is the larger one, whatever its size.
        if (a.size() != b.size()) return a.size() <=> b.size();
        // At equal length, digits sort as text just as they do as numbers: "12" comes below "19".
        return a <=> b;
    }
    if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;  // ASCII order
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto const fail = [text](std::string const& reason) {
        return std::unexpected(fmt::format("invalid version `{}`: {}", text, reason));
    };
    std::string_view rest = text;
    SemVer version;
    // The plus must be looked for first, since build metadata may contain dashes: in "1.0.0+a-b"
    // the dash starts no pre-release.
    if (auto const plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
        if (!build) return fail(build.error());
        version.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    // Cuts at the first dash alone, so "1.0.0-rc-1" has the single identifier "rc-1".
    if (auto const dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release", true);
        if (!pre) return fail(pre.error());
        version.pre_release = std::move(*pre);
        rest = rest.substr(0, dash);
    }
    auto const core = split_dots(rest);
    if (core.size() != 3) return fail("expected major.minor.patch");
    auto major = parse_number(core[0], "major");
    auto minor = parse_number(core[1], "minor");
    auto patch = parse_number(core[2], "patch");
    // The parts are looked at in order, so with several bad numbers the leftmost one is reported.
    for (auto const* part : {&major, &minor, &patch}) {
        if (!*part) return fail(part->error());
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_precedence(SemVer const& a, SemVer const& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    std::size_t const common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    // All shared identifiers were equal, so the length decides: "rc.1" comes below "rc.1.2". Two
    // releases both have length 0 and compare equal.
    return a.pre_release.size() <=> b.pre_release.size();
}

std::string to_string(SemVer const& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty()) text += "-" + fmt::format("{}", fmt::join(version.pre_release, "."));
    if (!version.build.empty()) text += "+" + fmt::format("{}", fmt::join(version.build, "."));
    return text;
}

}  // namespace zvn
