/*
 * Checks which folders the application picks from its environment. The first test is a table: each
 * row sets six variables, calls one resolver through a function pointer and compares the outcome
 * as text. The second points HOME at a temporary folder and compares the system font folders with
 * the full list from fontconfig.
 */
#include "config/folders.h"

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "platform/font_dirs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

using std::nullopt;
using Text = std::optional<std::string>;

// Every variable the resolvers read, set or unset for one case.
struct Env {
    // nullopt leaves a variable unset, which is not the same as setting it to "". HOME has a fixed
    // value so that the expected defaults do not depend on who runs the tests. Rows name these
    // members in designated initialisers, which must follow the order of declaration.
    Text data = nullopt, graphics = nullopt, projects = nullopt, fonts = nullopt, xdg = nullopt;
    Text home = "/home/ann";
};

class EnvScope {
public:
    // Passes on all six variables, also those a row does not mention, so that an override set on
    // the developer's machine cannot decide a result.
    explicit EnvScope(Env const& env)
        : data_("ZVN_DESKTOP_DATA_DIR", env.data), graphics_("ZVN_GRAPHICS_DIR", env.graphics),
          projects_("ZVN_PROJECTS_DIR", env.projects), fonts_("ZVN_USER_FONT_DIR", env.fonts),
          xdg_("XDG_DATA_HOME", env.xdg), home_("HOME", env.home) {}

private:
    test::ScopedEnv data_, graphics_, projects_, fonts_, xdg_, home_;
};

// The prefix keeps an empty path, shown as "path:", apart from an error.
std::string shown(FolderResult const& result) { return result ? "path:" + result->string() : "error:" + result.error(); }

TEST(Folders, ResolveOverridesVerbatimElseTheDefaults) {
    struct Case {
        std::string_view name;
        Env env;
        FolderResult (*resolve)();
        std::string_view expected;
    };
    // Overrides are returned as they are, even when empty, relative or padded with spaces; only
    // one that is not UTF-8 gives way to the default, as "/d\xc3" does with its cut-off two-byte
    // character. XDG_DATA_HOME is held to more: a relative value is ignored too.
    Case const cases[] = {
        {"data default", {}, app_data_dir, "path:/home/ann/.local/share/Zelvane/ZVN Desktop/data"},
        {"data under XDG_DATA_HOME", {.xdg = "/x/data"}, app_data_dir, "path:/x/data/Zelvane/ZVN Desktop/data"},
        {"relative XDG_DATA_HOME ignored", {.xdg = "rel/data"}, app_data_dir, "path:/home/ann/.local/share/Zelvane/ZVN Desktop/data"},
        {"XDG_DATA_HOME not UTF-8 ignored", {.xdg = "/x\xff"}, app_data_dir, "path:/home/ann/.local/share/Zelvane/ZVN Desktop/data"},
        {"data override need not exist", {.data = "/no/such/folder"}, app_data_dir, "path:/no/such/folder"},
        {"empty data override", {.data = ""}, app_data_dir, "path:"},
        {"spaces kept", {.data = " /d "}, app_data_dir, "path: /d "},
        {"override not UTF-8 ignored", {.data = "/d\xc3"}, app_data_dir, "path:/home/ann/.local/share/Zelvane/ZVN Desktop/data"},
        {"graphics default", {}, graphics_dir, "path:/home/ann/Zelvane"},
        {"graphics override", {.graphics = "g"}, graphics_dir, "path:g"},
        {"projects default", {}, projects_dir, "path:/home/ann/Zelvane Projects"},
        {"projects override", {.projects = ""}, projects_dir, "path:"},
        {"user fonts default", {}, user_font_dir, "path:/home/ann/.local/share/fonts"},
        {"user fonts under XDG_DATA_HOME", {.xdg = "/x"}, user_font_dir, "path:/x/fonts"},
        {"user fonts override", {.fonts = "/f", .xdg = "/x"}, user_font_dir, "path:/f"},
        {"logs ignore the data override", {.data = "/d"}, log_dir, "path:/home/ann/.local/share/com.zelvane.desktop/logs"},
        {"logs under XDG_DATA_HOME", {.xdg = "/x"}, log_dir, "path:/x/com.zelvane.desktop/logs"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Needs a name: a temporary would be gone at the end of this statement, before the
        // resolver reads the environment.
        EnvScope scope(c.env);
        EXPECT_EQ(shown(c.resolve()), c.expected);
    }
}

TEST(Folders, SystemFontFoldersLeaveOutTheUsersOwn) {
    test::TempDir home;
    EnvScope scope({.fonts = (home.path() / "custom").string(), .home = home.path().string()});
    auto const users = [&](std::filesystem::path const& dir) {
        return dir.string().starts_with(home.path().string());
    };

    auto const configured = fontconfig_font_dirs();
    auto const system = system_font_dirs();
    ASSERT_FALSE(system.empty());
    for (auto const& dir : system) EXPECT_FALSE(users(dir)) << dir;
    // Debian's fontconfig names ~/.local/share/fonts and ~/.fonts, which must be what was left out.
    if (std::ranges::any_of(configured, users)) {
        // Checked only where fontconfig lists a folder below this home, since elsewhere there is
        // nothing to leave out and both lists may be equally long.
        EXPECT_LT(system.size(), configured.size());
    }
}

}  // namespace
}  // namespace zvn
