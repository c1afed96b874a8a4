/*
 * Turns the body of an update answer into an offer, into nothing when it is not newer than the
 * running version, or into an error text. The JSON is first decoded into a Manifest, then the
 * versions are compared, and only then is the package for this platform picked. An up-to-date
 * program therefore does not fail because its platform is absent from the "platforms" object,
 * while the flat form must have its address and signature in any case. The functions share no
 * state and pass errors up as text.
 */
#include "updater/update_manifest.h"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "base/utf8.h"

namespace zvn {
namespace {

using Json = nlohmann::json;

// Both members were present as strings in the manifest; presence is all that is tested here, so an
// empty string counts as set.
struct Package {
    std::string url;
    std::string signature;
};

// After decode exactly one of `platforms` and `package` is set, and pick_package relies on that.
// `platforms` stays raw JSON, so a faulty entry for another platform does no harm.
struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::optional<Json> platforms;
    std::optional<Package> package;
};

// Has three results: an error for a value of the wrong type, an empty optional for a missing key
// or null, else the string. So "notes": null equals no notes, while "notes": 5 fails. Callers
// first make sure that `doc` is an object.
std::expected<std::optional<std::string>, std::string> optional_text(Json const& doc, char const* key) {
    auto const it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    return it->get<std::string>();
}

// Serves both forms: `doc` is the whole manifest in the flat form and one platform's entry in the
// other.
std::expected<Package, std::string> read_package(Json const& doc) {
    auto url = optional_text(doc, "url");
    if (!url) return std::unexpected(url.error());
    if (!*url) return std::unexpected(std::string{"the `url` field was not set on the updater response"});
    auto signature = optional_text(doc, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return std::unexpected(std::string{"the `signature` field was not set on the updater response"});
    return Package{**url, **signature};
}

std::expected<Manifest, std::string> decode(Json const& doc) {
    if (!doc.is_object()) return std::unexpected(std::string{"the update manifest is not a JSON object"});
    Manifest manifest;
    auto version = optional_text(doc, "version");
    // "name" is read only when "version" is missing or null. A "version" of the wrong type is an
    // error and skips this fallback.
    if (version && !*version) version = optional_text(doc, "name");
    if (!version) return std::unexpected(version.error());
    if (!*version) return std::unexpected(std::string{"missing field `version`"});
    manifest.version = **version;
    auto notes = optional_text(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = *notes;
    auto date = optional_text(doc, "pub_date");
    if (!date) return std::unexpected(date.error());
    // Converted at once, so a malformed date fails the whole manifest, even one that offers
    // nothing newer.
    if (*date) {
        auto text = offer_date_text(**date);
        if (!text) return std::unexpected("invalid value for `pub_date`: " + text.error());
        manifest.date = *text;
    }
    // When "platforms" is an object, the top-level "url" and "signature" are not looked at; null
    // counts as absent and leads to the flat form.
    if (auto const it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(std::string{"invalid type for `platforms`: expected an object"});
        manifest.platforms = *it;
    } else {
        auto package = read_package(doc);
        if (!package) return std::unexpected(package.error());
        manifest.package = *package;
    }
    return manifest;
}

std::expected<Package, std::string> pick_package(Manifest const& manifest, std::string_view platform_key) {
    if (manifest.package) return *manifest.package;
    // Dereferenced without a test because decode sets `platforms` whenever it leaves `package`
    // empty.
    auto const it = manifest.platforms->find(platform_key);
    if (it == manifest.platforms->end()) {
        return std::unexpected(
            fmt::format("the platform `{}` was not found on the response `platforms` object", platform_key));
    }
    if (!it->is_object()) return std::unexpected(fmt::format("invalid type for platform `{}`", platform_key));
    return read_package(*it);
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view body,
                                                                           SemVer const& running,
                                                                           std::string_view platform_key) {
    Json doc;
    try {
        doc = Json::parse(body);
    } catch (std::exception const& e) {
        // The parser reports malformed JSON by throwing; here that becomes an ordinary error text.
        return std::unexpected(std::string{e.what()});
    }
    auto manifest = decode(doc);
    if (!manifest) return std::unexpected(manifest.error());
    // Leading "v" letters are dropped before parsing, so "v1.4.0" is read as 1.4.0, and a program
    // running 1.4.0 gets no offer.
    std::string_view version_text = manifest->version;
    while (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto version = parse_semver(version_text);
    if (!version) return std::unexpected(version.error());
    if (compare_precedence(*version, running) <= 0) return std::nullopt;
    auto package = pick_package(*manifest, platform_key);
    if (!package) return std::unexpected(package.error());
    UpdateOffer offer;
    // Written from the parsed version, so the page shows "2.1.0" for a manifest that says
    // "v2.1.0".
    offer.info.version = to_string(*version);
    // Notes of nothing but whitespace count as none; others are kept as they came, untrimmed.
    if (manifest->notes && !trim_unicode_whitespace(*manifest->notes).empty()) offer.info.notes = manifest->notes;
    offer.info.date = manifest->date;
    offer.url = package->url;
    offer.signature = package->signature;
    return offer;
}

// Rearranges the text itself rather than printing a parsed time, so the offset's own local time is
// kept. "2024-03-01T00:30:00.500Z" gives "2024-03-01 0:30:00.5 +00:00:00".
std::expected<std::string, std::string> offer_date_text(std::string_view text) {
    // The parsed value is not needed, but the check is: the fixed positions below hold only for a
    // valid layout, and substr throws when it starts past the end.
    if (auto parsed = parse_rfc3339(text); !parsed) return std::unexpected(parsed.error());
    // The parser has checked the layout: YYYY-MM-DD, a separator, HH:MM:SS, a fraction, an offset.
    std::string_view const date = text.substr(0, 10);
    std::string_view const hour = text.substr(11, 2);
    std::string_view const minutes_seconds = text.substr(14, 5);
    std::string_view rest = text.substr(19);
    std::string fraction = "0";
    if (rest.starts_with('.')) {
        // The search starts after the point. For ".500Z" it stops at 4, so the digits are the 3
        // characters "500", and 1 + 3 characters are later removed, leaving "Z".
        auto const end = rest.find_first_not_of("0123456789", 1);
        std::string digits{rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1)};
        if (!all_digits(digits)) return std::unexpected(std::string{"the fraction has no digits"});
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        // The trimming keeps at least one digit, so ".000" becomes "0".
        fraction = digits;
        rest.remove_prefix(1 + (end == std::string_view::npos ? rest.size() - 1 : end - 1));
    }
    std::string offset = "+00:00:00";
    // "Z" keeps the default; a numeric offset only gains its seconds, so "-03:30" becomes
    // "-03:30:00".
    if (rest.starts_with('+') || rest.starts_with('-')) offset = std::string{rest} + ":00";
    return fmt::format("{} {}:{}.{} {}", date, hour.front() == '0' ? hour.substr(1) : hour, minutes_seconds, fraction,
                       offset);
}

}  // namespace zvn
