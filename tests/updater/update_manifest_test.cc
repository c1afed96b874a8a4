/*
 * Checks how an update manifest becomes an offer, or none, for a program running version 0.3.0 on
 * one fixed platform. Each JSON body goes through read(), which supplies that version and platform
 * to read_update_manifest. The tests then look at the result in two steps, first whether the
 * manifest was readable and then whether it holds an offer. The text form of publication dates is
 * also checked directly through offer_date_text.
 */
#include "updater/update_manifest.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

constexpr std::string_view Platform = "linux-x86_64";

SemVer running() { return parse_semver("0.3.0").value(); }

// The result has three outcomes: an error for a broken manifest, a value holding nullopt for no
// update, and a value holding an offer. Callers must test the outer level before the inner one.
std::expected<std::optional<UpdateOffer>, std::string> read(std::string_view body) {
    return read_update_manifest(body, running(), Platform);
}

TEST(UpdateManifest, OffersOnlyAStrictlyNewerVersion) {
    struct Case {
        std::string_view name, version;
        // The version text expected in the offer, with any leading v removed, or nullopt where a
        // readable manifest brings no update.
        std::optional<std::string_view> offered;
    };
    constexpr Case cases[] = {
        {"the running version", "0.3.0", std::nullopt},
        {"the running version with a leading v", "v0.3.0", std::nullopt},
        {"an older version", "0.2.9", std::nullopt},
        {"a pre-release of the running version", "0.3.0-rc.1", std::nullopt},
        // Build metadata does not make another release: offering it would loop forever.
        {"the running version with build metadata", "0.3.0+linux.2", std::nullopt},
        {"a patch release", "0.3.1", "0.3.1"},
        {"a newer version after any number of v", "vv0.4.0-beta.2", "0.4.0-beta.2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The version is pasted in without JSON escaping, so a case must not contain quotes or
        // backslashes.
        auto const body = R"({"version":")" + std::string(c.version) +
                          R"(","url":"https://cdn.example/p","signature":"c2ln"})";
        auto offer = read(body);
        ASSERT_TRUE(offer) << offer.error();
        // Fatal on a mismatch, because the check below dereferences the offer whenever the case
        // expects one.
        ASSERT_EQ(offer->has_value(), c.offered.has_value());
        if (c.offered) {
            EXPECT_EQ((*offer)->info.version, *c.offered);
        }
    }
}

TEST(UpdateManifest, ReadsBothFormsAndPicksThisPlatform) {
    // The flat form may give its version as "name" instead of "version", and an unknown field such
    // as "extra" does not make it fail.
    auto flat = read(R"({"name":"0.4.0","url":"https://cdn.example/flat","signature":"c2ln","extra":1})");
    // Both levels must hold; the message tells a readable manifest without an offer from an
    // unreadable one.
    ASSERT_TRUE(flat && *flat) << (flat ? "no offer" : flat.error());
    EXPECT_EQ((*flat)->url, "https://cdn.example/flat");

    auto platforms = read(R"({"version":"0.4.0","notes":"  Faster sync.\n","pub_date":"2025-01-15T09:05:07.250+02:00",
        "platforms":{"windows-x86_64":{"url":"https://cdn.example/win","signature":"d2lu"},
                     "linux-x86_64":{"url":"https://cdn.example/linux","signature":"bGlu"}}})");
    ASSERT_TRUE(platforms && *platforms) << (platforms ? "no offer" : platforms.error());
    EXPECT_EQ((*platforms)->url, "https://cdn.example/linux");
    EXPECT_EQ((*platforms)->signature, "bGlu");
    // The notes keep their outer spaces and newline. In the date, 09 becomes 9, .250 becomes .25
    // and the offset gains seconds, while the local hour is not converted to UTC.
    EXPECT_EQ((*platforms)->info, (UpdateInfo{"0.4.0", "  Faster sync.\n", "2025-01-15 9:05:07.25 +02:00:00"}));

    // In the raw string these are JSON escapes, decoded by the reader. U+3000 is a space outside
    // ASCII, so a blank test limited to ASCII would keep these notes.
    auto blank_notes = read(R"({"version":"0.4.0","notes":" \n\u3000\t","url":"https://cdn.example/p","signature":"c2ln"})");
    ASSERT_TRUE(blank_notes && *blank_notes);
    EXPECT_EQ((*blank_notes)->info, (UpdateInfo{"0.4.0", std::nullopt, std::nullopt}));
}

TEST(UpdateManifest, FailsWithTheReasonOfTheBrokenPart) {
    struct Case {
        std::string_view name, body, error;
    };
    constexpr Case cases[] = {
        {"platform missing", R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the platform `linux-x86_64` was not found on the response `platforms` object"},
        {"flat form without url", R"({"version":"0.4.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"flat form without signature", R"({"version":"0.4.0","url":"https://cdn.example/p"})",
         "the `signature` field was not set on the updater response"},
        {"platform entry without signature", R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"u"}}})",
         "the `signature` field was not set on the updater response"},
        {"no version", R"({"url":"u","signature":"s"})", "missing field `version`"},
        {"version not a text", R"({"version":4,"url":"u","signature":"s"})", "invalid type for `version`"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto offer = read(c.body);
        ASSERT_FALSE(offer);
        // Only the start is compared, so a message may go on with further detail after the
        // expected text.
        EXPECT_TRUE(offer.error().starts_with(c.error)) << offer.error();
    }
    // The platform is looked up only for an offer: the same manifest at the running version is no update.
    auto same = read(R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_value());

    // The version is newer here, so the date is what fails: an unreadable pub_date refuses the
    // whole manifest instead of being dropped.
    auto bad_date = read(R"({"version":"0.4.0","pub_date":"15 Jan 2025","url":"u","signature":"s"})");
    ASSERT_FALSE(bad_date);
    EXPECT_TRUE(bad_date.error().starts_with("invalid value for `pub_date`: ")) << bad_date.error();
    EXPECT_FALSE(read("not json"));
    // "0.4" has no patch number and is not a semantic version, so this is an error and not "no
    // update".
    EXPECT_FALSE(read(R"({"version":"0.4","url":"u","signature":"s"})"));
}

TEST(UpdateManifest, ShowsThePublicationTimeAtItsOwnOffset) {
    struct Case {
        std::string_view rfc3339, shown;
    };
    // The hour loses its leading zero, minutes and seconds keep theirs, and the fraction has at
    // least one digit and up to nine. The third case also covers a lower-case t and a negative
    // offset with minutes.
    constexpr Case cases[] = {
        {"2025-01-15T10:30:00Z", "2025-01-15 10:30:00.0 +00:00:00"},
        {"2025-01-15T09:05:07.25+02:00", "2025-01-15 9:05:07.25 +02:00:00"},
        {"2025-01-15t00:00:00.000000001-05:30", "2025-01-15 0:00:00.000000001 -05:30:00"},
    };
    for (auto const& c : cases) {
        auto shown = offer_date_text(c.rfc3339);
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_EQ(*shown, c.shown);
    }
}

}  // namespace
}  // namespace zvn
