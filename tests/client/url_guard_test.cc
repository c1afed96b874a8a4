/*
 * Checks which addresses may be opened in a browser, used for transfers or set as the server, and
 * how query strings are built. Opening requires the same scheme, host and port as the configured
 * server, compared after normalising, and answers with one of three texts when refused. Transfers
 * and servers share a wider rule: https to a host, or http to loopback. The cases are tables, run
 * row by row under a trace name that tells which one failed.
 */
#include "client/url_guard.h"

#include <gtest/gtest.h>

#include "client/url.h"

namespace zvn {
namespace {

// The whole sentences are compared. They separate an address that cannot be used at all, a server
// setting that cannot be used, and a well-formed address that is not the service's own.
constexpr std::string_view Invalid = "Zelvane refused to open an invalid URL.";
constexpr std::string_view BadServer = "The configured server URL is invalid.";
constexpr std::string_view Untrusted = "Zelvane refused to open an untrusted URL.";

TEST(CheckServiceUrl, OpensOnlyTheServicesOwnOrigin) {
    struct Case {
        std::string_view name, server, url, error;  // empty error: allowed
    };
    constexpr Case cases[] = {
        {"same origin, any path and query", "https://zelvane.com", "https://zelvane.com/pair?code=AB#x", ""},
        {"explicit default port", "https://zelvane.com", "https://zelvane.com:443/account", ""},
        {"upper-case host", "https://zelvane.com/", "https://ZELVANE.COM/fonts", ""},
        {"international name against its ASCII form", "https://xn--zelvan-gva.example", "https://ZELVANÉ.example/a", ""},
        {"international name against another", "https://zelvane.example", "https://zelvané.example/a", Untrusted},
        {"server with a path prefix", "https://zelvane.com/app/", "https://zelvane.com/other", ""},
        {"other port", "https://zelvane.com", "https://zelvane.com:8443/", Untrusted},
        {"other subdomain", "https://zelvane.com", "https://www.zelvane.com/", Untrusted},
        {"http against https", "https://zelvane.com", "http://zelvane.com/", Untrusted},
        {"user info hides another host", "https://zelvane.com", "https://zelvane.com@evil.example/", Untrusted},
        {"mailto", "https://zelvane.com", "mailto:help@zelvane.com", Untrusted},
        {"file", "https://zelvane.com", "file:///etc/passwd", Untrusted},
        {"javascript", "https://zelvane.com", "javascript:alert(1)", Untrusted},
        {"empty", "https://zelvane.com", "", Invalid},
        {"relative", "https://zelvane.com", "/account", Invalid},
        {"http without host", "https://zelvane.com", "https://", Invalid},
        {"invalid url before invalid server", "not a url", "/account", Invalid},
        {"invalid server", "not a url", "https://zelvane.com/", BadServer},
        {"server of another scheme", "file:///srv/zelvane", "https://zelvane.com/", BadServer},
        {"loopback development server", "http://127.0.0.1:8080", "http://127.0.0.1:8080/pair", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = check_service_url(c.server, c.url);
        if (c.error.empty()) {
            // The error is streamed only when the check fails, so reading it does not touch a
            // result that holds a value.
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// Forms that libcurl and a browser could read as different hosts are refused before comparing;
// forms that both read as the service's own origin pass.
TEST(CheckServiceUrl, RefusesFormsThatABrowserReadsAsAnotherHost) {
    struct Case {
        std::string_view name, url, error;  // empty error: allowed
    };
    // Browsers treat a backslash in https addresses as a slash and drop tabs and newlines. In the
    // first row a browser therefore goes to evil.example, while another reader may take that part
    // as user info for zelvane.com. A newline inside the name passes since what remains is
    // zelvane.com, but a tab before @evil.example leaves user info and fails. An at sign after the
    // path has begun is ordinary text.
    constexpr Case cases[] = {
        {"backslash before user info", "https://evil.example\\@zelvane.com/x", Untrusted},
        {"backslash as path separator", "https://zelvane.com\\x", Untrusted},
        {"backslashes instead of slashes", "https:\\\\zelvane.com/x", Untrusted},
        {"user info", "https://user@zelvane.com/", Untrusted},
        {"user and password", "https://a:b@zelvane.com/", Untrusted},
        {"empty user info", "https://@zelvane.com/", Untrusted},
        {"at sign after extra slashes", "https:///evil.example@zelvane.com/", Untrusted},
        {"tab hides user info", "https://zelvane.com\t@evil.example/", Untrusted},
        {"newline inside the host", "https://zel\nvane.com/pair", ""},
        {"tab inside the scheme", "ht\ttps://zelvane.com/", ""},
        {"percent-encoded dot in the host", "https://zelvane%2Ecom/", Untrusted},
        {"percent-encoded dots in the path", "https://zelvane.com/%2e%2e/account", ""},
        {"at sign in the path", "https://zelvane.com/@evil.example", ""},
        {"at sign in the query", "https://zelvane.com/p?next=a@evil.example", ""},
        {"cyrillic look-alike", "https://zelv\u0430ne.com/", Untrusted},
        {"full-width letters map to the same name", "https://\uff5aelvane.com/", ""},
        {"ideographic full stop maps to a dot", "https://zelvane\u3002com/", ""},
        {"explicit default port", "https://zelvane.com:443/", ""},
        {"default port of http on https", "https://zelvane.com:80/", Untrusted},
        {"trailing dot", "https://zelvane.com./", Untrusted},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = check_service_url("https://zelvane.com", c.url);
        if (c.error.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), c.error);
        }
    }
    // The service's addresses never carry user information either.
    EXPECT_FALSE(is_allowed_transfer_url("https://files.example\\@127.0.0.1/a.svg"));
    // Plain http to this loopback address would be allowed; the user part alone makes it fail.
    EXPECT_FALSE(is_allowed_transfer_url("http://user@127.0.0.1/a.svg"));
    // The address is fine here, so the refusal comes from the user part in the server setting.
    EXPECT_EQ(check_service_url("https://user@zelvane.com", "https://zelvane.com/").error(), BadServer);
}

TEST(TransferUrl, AllowsHttpsOrHttpToLoopbackOnly) {
    struct Case {
        std::string_view name, url;
        bool allowed;
    };
    constexpr Case cases[] = {
        {"https", "https://files.example.com/a.svg?sig=abc", true},
        {"http to 127.0.0.1", "http://127.0.0.1:8123/a.svg", true},
        {"http to 127.1.2.3", "http://127.1.2.3/a.svg", true},
        {"http to localhost", "http://localhost:8123/a.svg", true},
        {"http to ::1", "http://[::1]:8123/a.svg", true},
        {"http elsewhere", "http://files.example.com/a.svg", false},
        {"http to a name that starts like loopback", "http://127.0.0.1.evil.example/a.svg", false},
        {"http to a private address", "http://192.168.1.10/a.svg", false},
        {"file scheme", "file:///etc/passwd", false},
        {"ftp", "ftp://files.example.com/a.svg", false},
        {"empty host", "https://:443/a.svg", false},
        {"not a url", "a.svg", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_allowed_transfer_url(c.url), c.allowed);
        // Both rules must agree on every row, so a change to one that leaves the other behind
        // shows up here.
        EXPECT_EQ(is_allowed_server_url(c.url), c.allowed);
    }
}

TEST(PathWithQuery, FormEncodesEveryValueInOrder) {
    // Form encoding writes a space as + and therefore a real plus as %2b. In "a b&c=d" the & and =
    // become %26 and %3d, so they cannot start another parameter. The hex digits are lower case.
    EXPECT_EQ(path_with_query("/api/sync/v1/fonts", {{"pageSize", "500"}, {"after", "a b&c=d"}, {"snapshot", "x+y/z?"}}),
              "/api/sync/v1/fonts?pageSize=500&after=a+b%26c%3dd&snapshot=x%2by%2fz%3f");
    EXPECT_EQ(path_with_query("/api/sync/v1/changes", {}), "/api/sync/v1/changes");
    // A path that already has a query is continued with & instead of a second question mark.
    EXPECT_EQ(path_with_query("/p?x=1", {{"y", "#"}}), "/p?x=1&y=%23");
}

}  // namespace
}  // namespace zvn
