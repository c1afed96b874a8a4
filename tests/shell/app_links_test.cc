/*
 * Checks how text from outside the program is read: a pairing link yields an id or nothing, that
 * id is compared with the pending pairing and its expiry, and the launch arguments are searched
 * for a hidden flag or a link. The link tests are tables of accepted and refused spellings, while
 * the expiry test moves a manual clock, so no test here waits for real time.
 */
#include "shell/app_links.h"

#include <gtest/gtest.h>

#include "support/manual_clock.h"

namespace zvn {
namespace {

// Lower case with hyphens, the form to_string gives, so every accepted spelling in the table below
// can be compared with this one text.
constexpr char const* Id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

TEST(PairingCompleteLink, AcceptsOnlyThePairingHostAndTheFirstPairingIdOfTheZelvaneScheme) {
    struct Case {
        std::string_view name;
        std::string_view link;
        std::optional<std::string> id;
    };
    // Goes through text so that a failure prints a readable id; a refused link stays nullopt.
    auto text = [](std::optional<Uuid> id) { return id ? std::optional{to_string(*id)} : std::nullopt; };
    // Case is ignored in the scheme and in the id's digits, but not in the host or the key. The
    // key is matched after percent-decoding: %49 is "I", so "pairing%49d" reads as "pairingId",
    // and %7B and %7D are the braces of a braced id. A first pairingId that is no UUID ends the
    // search, so the valid second one is not used.
    Case const cases[] = {
        {"plain", "zelvane://pairing-complete?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2", Id},
        {"scheme in any case", "ZelVane://pairing-complete?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2", Id},
        {"upper-case id", "zelvane://pairing-complete?pairingId=7D444840-9DC0-11D1-B245-5FFDCE74FAD2", Id},
        {"braced id", "zelvane://pairing-complete?pairingId=%7B7d444840-9dc0-11d1-b245-5ffdce74fad2%7D", Id},
        {"simple id", "zelvane://pairing-complete?pairingId=7d4448409dc011d1b2455ffdce74fad2", Id},
        {"other pairs, path, port, user and fragment ignored",
         "zelvane://u:p@pairing-complete:7/x?a=1&pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2&b#f", Id},
        {"only the first pairingId counts",
         "zelvane://pairing-complete?pairingId=nope&pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2", std::nullopt},
        {"percent-encoded key", "zelvane://pairing-complete?pairing%49d=7d444840-9dc0-11d1-b245-5ffdce74fad2", Id},
        {"host in another case", "zelvane://Pairing-Complete?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2",
         std::nullopt},
        {"other host", "zelvane://pairing?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2", std::nullopt},
        {"other scheme", "https://pairing-complete?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2", std::nullopt},
        {"no authority", "zelvane:pairing-complete?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2", std::nullopt},
        {"key in another case", "zelvane://pairing-complete?pairingid=7d444840-9dc0-11d1-b245-5ffdce74fad2",
         std::nullopt},
        {"no query", "zelvane://pairing-complete", std::nullopt},
        {"id in the fragment", "zelvane://pairing-complete#pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2",
         std::nullopt},
        {"not a uuid", "zelvane://pairing-complete?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad", std::nullopt},
        {"bad port", "zelvane://pairing-complete:x?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2", std::nullopt},
        {"not a url", "pairing-complete?pairingId=7d444840-9dc0-11d1-b245-5ffdce74fad2", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(pairing_complete_link_id(c.link)), c.id);
    }
}

// The pending id is parsed from lower case and matched with an upper-case spelling, so the
// comparison is of values, not text. The near miss differs in its last digit alone.
TEST(PendingPairingMatches, NeedsTheSameIdBeforeExpiry) {
    test::ManualClock clock;
    PendingPairing pending;
    pending.pairingId = *parse_uuid(Id);
    pending.expiresAt = clock.now_utc() + std::chrono::seconds{10};
    EXPECT_TRUE(pending_pairing_matches(*parse_uuid("7D444840-9DC0-11D1-B245-5FFDCE74FAD2"), pending, clock));
    EXPECT_FALSE(pending_pairing_matches(*parse_uuid("7d444840-9dc0-11d1-b245-5ffdce74fad3"), pending, clock));
    // Moves the clock to exactly expiresAt: the pairing is valid while now is before that moment
    // and no longer at it.
    clock.advance(std::chrono::seconds{10});
    EXPECT_FALSE(pending_pairing_matches(*parse_uuid(Id), pending, clock)) << "expired at expiresAt itself";
}

TEST(LaunchArguments, HiddenIsAWholeCaseSensitiveArgument) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(has_hidden_argument(Args{"/usr/bin/zelvane-desktop", "--hidden"}));
    EXPECT_FALSE(has_hidden_argument(Args{"/usr/bin/zelvane-desktop", "--Hidden"}));
    EXPECT_FALSE(has_hidden_argument(Args{"/usr/bin/zelvane-desktop", "--hidden=1"}));
    EXPECT_FALSE(has_hidden_argument(Args{"/usr/bin/zelvane-desktop"}));
}

// The first argument is the program itself, so a link counts when exactly one argument follows it.
// Adding "--hidden" makes two, and the link is then ignored.
TEST(LaunchArguments, ALinkCountsOnlyAsTheSingleArgumentWithOurScheme) {
    using Args = std::vector<std::string>;
    std::string const link = "zelvane://pairing-complete?pairingId=x";
    EXPECT_EQ(launch_link(Args{"prog", link}), link);
    // The scheme matches in any case, yet the link comes back as it was typed, not lowered.
    EXPECT_EQ(launch_link(Args{"prog", "ZELVANE://x"}), "ZELVANE://x");
    EXPECT_EQ(launch_link(Args{"prog", link, "--hidden"}), std::nullopt);
    EXPECT_EQ(launch_link(Args{"prog", "https://example.com"}), std::nullopt);
    EXPECT_EQ(launch_link(Args{"prog"}), std::nullopt);
}

}  // namespace
}  // namespace zvn
