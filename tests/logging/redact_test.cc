/*
 * Checks how log text is rewritten: values after certain names, bearer tokens, URL queries and
 * fragments and long runs of characters become [redacted], and the home folder becomes ~. One
 * table serves two tests, which compare each output and then feed it back in to see that it stays
 * the same. A second table does both for unusual home folders. The home folder is passed in as an
 * argument except in the last test, which uses that of the user running it.
 */
#include "logging/redact.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/host.h"

namespace zvn {
namespace {

constexpr std::string_view Home = "/home/example";
// 64 hex digits, the length of a SHA-256 hash, are kept despite being a long run. The table
// removes one digit and adds one to show that 63 and 65 are redacted.
constexpr std::string_view Sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid
// for both tests.
std::vector<Case> const& cases() {
    static std::vector<Case> const table = {
        {"authorization header", "Authorization: Bearer eyJhbGciOi.x-y_z",
         "Authorization: [redacted] [redacted]"},
        {"lower-case bearer", "sent bearer abc123 to server", "sent Bearer [redacted] to server"},
        {"url query", "GET https://api.zelvane.com/api/sync/v1/changes?cursor=c1&limit=5 failed",
         "GET https://api.zelvane.com/api/sync/v1/changes?[redacted] failed"},
        {"url fragment", "open http://127.0.0.1:8123/a.svg#part", "open http://127.0.0.1:8123/a.svg?[redacted]"},
        {"url without query", "open https://zelvane.com/fonts now", "open https://zelvane.com/fonts now"},
        {"json token", R"({"token":"abc123","name":"Arial"})", R"({"token":"[redacted]","name":"Arial"})"},
        {"json with spaces", R"({"password" : "p w"})", R"({"password" : "[redacted] w"})"},
        {"spaced key=value", "password = hunter2 next", "password = [redacted] next"},
        {"quoted single", "secret='s3cr3t', next", "secret='[redacted]', next"},
        {"name only ends in token", "mytoken=abc", "mytoken=abc"},
        {"mixed-case amz header", "X-Amz-Signature=abcdef&X-Amz-Date=1", "X-Amz-Signature=[redacted]&X-Amz-Date=[redacted]"},
        {"api-key with colon", "api-key: k1;k2", "api-key: [redacted]"},
        {"value ends at bracket", "credential=abc)", "credential=[redacted])"},
        {"sha256 lower case", "hash " + std::string(Sha), "hash " + std::string(Sha)},
        {"sha256 upper case", "hash 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08",
         "hash 9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"},
        {"63 hex digits", "hash " + std::string(Sha.substr(1)), "hash [redacted]"},
        {"65 hex digits", "hash " + std::string(Sha) + "0", "hash [redacted]"},
        {"64 with a letter beyond f", "hash g" + std::string(Sha.substr(1)), "hash [redacted]"},
        {"40-character run", "id " + std::string(40, 'a') + " end", "id [redacted] end"},
        {"39-character run", "id " + std::string(39, 'a'), "id " + std::string(39, 'a')},
        {"uuid", "font a3bb189e-8bf9-3888-9912-ace4e6543002", "font a3bb189e-8bf9-3888-9912-ace4e6543002"},
        {"home folder", "wrote /home/example/Documents/a.svg", "wrote ~/Documents/a.svg"},
        {"home folder other case", "wrote /HOME/EXAMPLE/a.svg", "wrote /HOME/EXAMPLE/a.svg"},
        {"home folder before a field name", "/home/exampletoken=abc", "~token=[redacted]"},
        {"home folder before bearer", "/home/examplebearer abc", "~Bearer [redacted]"},
        {"redacted field stays", "token=[redacted] and Authorization: [redacted] [redacted]",
         "token=[redacted] and Authorization: [redacted] [redacted]"},
        {"url value of a field", "token=https://x.test/p?q=1", "token=[redacted]]"},
        {"invalid utf-8", "file \xff\xfe.ttf token=abc", "file \xff\xfe.ttf token=[redacted]"},
        {"non-ascii text", "Schriftgröße token=äbc ok", "Schriftgröße token=[redacted] ok"},
        {"multi-line message", "first\nbearer abc\nthird", "first\nBearer [redacted]\nthird"},
    };
    return table;
}

TEST(Redact, ReplacesSecretsAndKeepsTheRest) {
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact_log_text_with_home(c.input, Home), c.expected);
    }
}

// The diagnostics report redacts log lines that were redacted when they were logged.
TEST(Redact, RedactingTwiceChangesNothing) {
    for (auto const& c : cases()) {
        SCOPED_TRACE(c.name);
        std::string once = redact_log_text_with_home(c.input, Home);
        // The marker itself must not count as a new value: token=[redacted]] has to come back with
        // two closing brackets, not three.
        EXPECT_EQ(redact_log_text_with_home(once, Home), once);
    }
}

TEST(Redact, SkipsAHomeFolderTooShortToMean) {
    // Taken literally, a home folder of / would match each slash and turn /tmp/a into ~tmp~a.
    EXPECT_EQ(redact_log_text_with_home("/tmp/a", "/"), "/tmp/a");
    EXPECT_EQ(redact_log_text_with_home("/tmp/a", ""), "/tmp/a");
}

// A relative $HOME ("ed", "act") is no folder the log can name, and its text occurs inside the
// marker itself: replacing it would turn "[redacted]" into "[r~act~]" on the next pass.
TEST(Redact, UsesOnlyAnAbsoluteHomeAndNeverInsideAMarker) {
    struct Case {
        std::string_view name, home, input, expected;
    };
    // Slashes at the end of the home folder are dropped before the search, so /home/ed// matches
    // /home/ed/a. With /x[red as home, the first match would cut into a marker and stays, while
    // the second stands free and becomes ~. Replacing is repeated until no match is left: with /~
    // as home, //~/Fonts gives /~/Fonts, which contains the home folder again and gives ~/Fonts.
    constexpr Case cases[] = {
        {"relative home inside a marker", "ed", "token=abc edited", "token=[redacted] edited"},
        {"relative home as a word", "act", "act token=abc", "act token=[redacted]"},
        {"relative home with a slash", "a/b", "a/b/c token=x", "a/b/c token=[redacted]"},
        {"absolute home", "/home/ed", "/home/ed/a token=x", "~/a token=[redacted]"},
        {"absolute home with a trailing slash", "/home/ed//", "/home/ed/a token=x", "~/a token=[redacted]"},
        {"absolute home next to a marker", "/r", "/r[redacted] /r", "~[redacted] ~"},
        {"absolute home reaching into a marker", "/x[red", "/x[redacted] /x[red", "/x[redacted] ~"},
        {"a home that its replacement forms again", "/~", "//~/Fonts token=x", "~/Fonts token=[redacted]"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const once = redact_log_text_with_home(c.input, c.home);
        EXPECT_EQ(once, c.expected);
        // A second pass with the same home folder must find nothing left to replace, neither in
        // the markers nor around a ~.
        EXPECT_EQ(redact_log_text_with_home(once, c.home), once);
    }
}

TEST(Redact, UsesTheUsersHomeFolder) {
    auto home = home_dir();
    ASSERT_TRUE(home);
    // A home folder of a single character, such as /, is not replaced, so the check below could
    // not hold.
    if (home->string().size() < 2) GTEST_SKIP() << "home folder too short to redact";
    // This variant takes no home folder and has to find it itself; the result must match what
    // home_dir returns.
    EXPECT_EQ(redact_log_text(home->string() + "/Fonts/a.ttf"), "~/Fonts/a.ttf");
}

}  // namespace
}  // namespace zvn
