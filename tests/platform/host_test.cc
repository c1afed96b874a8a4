/*
 * Checks how the computer's name, the home folder and the platform names are found. The fallback
 * order is tested with supplied host names and scoped environment variables, then the real host
 * name and passwd entry are compared with what the system calls return.
 */
#include "platform/host.h"

#include <optional>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/scoped_env.h"

namespace zvn {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

TEST(ComputerName, FallsBackFromHostNameToVariablesToDefault) {
    struct Case {
        std::string_view name;
        Text host, computername, hostname;
        std::string_view expected;
    };
    // Blank or non-UTF-8 text is passed over for a host name, but an empty COMPUTERNAME counts as
    // an answer. In the last case the host is empty, COMPUTERNAME is absent and HOSTNAME holds an
    // invalid byte, which leaves the default.
    Case const cases[] = {
        {"host name used untrimmed", " desk ", "cn", "hn", " desk "},
        {"blank host name", "  \t", "cn", "hn", "cn"},
        {"failed lookup", nullopt, "cn", "hn", "cn"},
        {"host name not UTF-8", "bad\xff", "cn", "hn", "cn"},
        {"empty COMPUTERNAME is used", nullopt, "", "hn", ""},
        {"COMPUTERNAME not UTF-8", nullopt, "\xc3", "hn", "hn"},
        {"HOSTNAME as is", nullopt, nullopt, " hn ", " hn "},
        {"nothing usable", "", nullopt, "\xff", "Zelvane computer"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv computername("COMPUTERNAME", c.computername);
        test::ScopedEnv hostname("HOSTNAME", c.hostname);
        EXPECT_EQ(computer_name_from(c.host), c.expected);
    }
}

TEST(ComputerName, UsesTheRealHostName) {
    char buffer[256] = {};
    // One byte less than the zeroed buffer is offered, so the text stays terminated even if the
    // name is cut.
    ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
    // A decoy: falling through to the variable would give "elsewhere" instead of the host name.
    test::ScopedEnv computername("COMPUTERNAME", "elsewhere");
    if (std::string_view(buffer).find_first_not_of(" \t") != std::string_view::npos) {
        EXPECT_EQ(computer_name(), buffer);
    }
}

TEST(HomeDir, PrefersHomeThenThePasswdEntry) {
    {
        test::ScopedEnv home("HOME", "/tmp/some home");
        EXPECT_EQ(home_dir(), std::filesystem::path("/tmp/some home"));
    }
    passwd const* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Unlike COMPUTERNAME, an empty HOME is treated like a missing one.
    for (Text value : {Text(""), Text(nullopt)}) {
        test::ScopedEnv home("HOME", value);
        EXPECT_EQ(home_dir(), std::filesystem::path(entry->pw_dir));
    }
}

TEST(Platform, NamesLinuxAndTheBuildArchitecture) {
    EXPECT_EQ(PlatformName, "linux");
    EXPECT_TRUE(ArchitectureName == "x86_64" || ArchitectureName == "aarch64");
}

}  // namespace
}  // namespace zvn
