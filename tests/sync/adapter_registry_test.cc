/*
 * Pins down the adapter registry: its order, its lookup by kind, and which kinds sync items,
 * accept paths and have folders to watch. Most tests walk a table or list of cases, and
 * SCOPED_TRACE names the failing one. Only the last test touches settings, so it alone redirects
 * the data, graphics and font folders to a temporary one.
 */
#include "sync/adapter_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/config_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

TEST(AdapterRegistry, FiveAdaptersInFixedOrder) {
    std::vector<std::string> kinds;
    for (auto const* adapter : all_adapters()) kinds.push_back(adapter->kind());
    EXPECT_EQ(kinds, (std::vector<std::string>{"fonts", "graphics", "projects", "lightburn-materials", "lightburn-art"}));
}

TEST(AdapterRegistry, FindsKindsExactly) {
    struct Case {
        std::string_view kind;
        bool found, available;
    };
    // The near misses show that lookup neither folds case nor trims spaces, and that an empty kind
    // finds nothing. The two lightburn rows show that a kind can be found and still be
    // unavailable.
    constexpr Case cases[] = {
        {"fonts", true, true},
        {"graphics", true, true},
        {"projects", true, true},
        {"lightburn-materials", true, false},
        {"lightburn-art", true, false},
        {"Graphics", false, false},
        {"graphics ", false, false},
        {"", false, false},
        {"stickers", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.kind);
        auto const* adapter = adapter_for_kind(c.kind);
        ASSERT_EQ(adapter != nullptr, c.found);
        // Reached with null only for rows that expect no adapter, since the assertion above ends
        // the test on a mismatch.
        if (!adapter) continue;
        EXPECT_EQ(adapter->kind(), c.kind);
        EXPECT_EQ(adapter->is_available(), c.available);
    }
}

// These adapters still answer every call: scanning succeeds with an empty result instead of an
// error, and a plan stays empty even when it is given a font. Only apply() reports a failure, with
// a message that differs by kind.
TEST(AdapterRegistry, KindsWithoutItemSyncScanAndPlanNothingAndRefuseChanges) {
    struct Case {
        std::string_view kind, refusal;
    };
    constexpr Case cases[] = {
        {"graphics", "Graphics are synced by the graphics folder engine."},
        {"projects", "Saved projects are downloaded by the projects engine."},
        {"lightburn-materials", "lightburn-materials sync is not available yet."},
        {"lightburn-art", "lightburn-art sync is not available yet."},
    };
    // A SHA-256 in hex has 64 digits, so the repeated letter has the right length. The size of 4
    // agrees with the four bytes "abcd" passed to apply() below.
    RemoteFont const font{*parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8"), std::string(64, 'a'), "A.ttf", 4};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.kind);
        auto const* adapter = adapter_for_kind(c.kind);
        ASSERT_NE(adapter, nullptr);
        auto const scanned = adapter->scan_local();
        ASSERT_TRUE(scanned.has_value());
        EXPECT_TRUE(scanned->empty());
        auto const plan = adapter->plan({font.sha256}, {font}, {});
        EXPECT_TRUE(plan.install.empty() && plan.present.empty() && plan.keep.empty() && plan.remove.empty());
        auto const outcome = adapter->apply(InstallChange{font, "abcd"});
        auto const* failure = std::get_if<AppliedFailure>(&outcome);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->message, c.refusal);
    }
}

TEST(AdapterRegistry, GraphicsHandlesSvgFoldersAndExtensionlessNames) {
    struct Case {
        std::string_view path;
        bool handled;
    };
    // Only the last extension counts, in any case, and it must match whole: "a.b.Svg" passes,
    // while "logo.svgz" and "archive.sv" do not. A name without an extension passes because it may
    // be a folder. std::filesystem sees ".svg" as such a name, since a leading dot starts no
    // extension.
    constexpr Case cases[] = {
        {"/g/logo.svg", true},       {"/g/LOGO.SVG", true},  {"/g/Art", true},
        {"/g/README", true},         {"/g/.svg", true},      {"/g/logo.svgz", false},
        {"/g/logo.png", false},      {"/g/a.b.Svg", true},   {"/g/archive.sv", false},
    };
    auto const* graphics = adapter_for_kind("graphics");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(graphics->handles_path(std::string(c.path)), c.handled);
    }
}

TEST(AdapterRegistry, FontsHandleFontFilesOnly) {
    auto const& fonts = *adapter_for_kind("fonts");
    EXPECT_TRUE(fonts.handles_path("/f/Inter.TTC"));
    EXPECT_TRUE(fonts.handles_path("/f/a.otf"));
    EXPECT_FALSE(fonts.handles_path("/f/old.fon"));
    EXPECT_FALSE(fonts.handles_path("/f/web.woff2"));
    // A file merely named "ttf" has no extension, so unlike graphics, fonts refuse names without
    // one.
    EXPECT_FALSE(fonts.handles_path("/f/ttf"));
}

TEST(AdapterRegistry, OnlyGraphicsAndFontsReactToFiles) {
    for (auto kind : {"projects", "lightburn-materials", "lightburn-art"}) {
        SCOPED_TRACE(kind);
        auto const* adapter = adapter_for_kind(kind);
        EXPECT_TRUE(adapter->watch_roots().empty());
        EXPECT_FALSE(adapter->handles_path("/x/a.svg"));
        EXPECT_FALSE(adapter->is_path_in_use("/x/a.svg"));
    }
}

TEST(AdapterRegistry, WatchRootsFollowTheFoldersAndTheGraphicsSetting) {
    test::TempDir dir;
    // Must be in place before update_config below, which would otherwise change the configuration
    // outside the temporary folder. Being declared after `dir`, the overrides are undone before
    // the folder is removed.
    test::ScopedEnv data("ZVN_DESKTOP_DATA_DIR", (dir.path() / "data").string());
    test::ScopedEnv graphics("ZVN_GRAPHICS_DIR", (dir.path() / "Zelvane").string());
    test::ScopedEnv fonts("ZVN_USER_FONT_DIR", (dir.path() / "fonts").string());
    using Roots = std::vector<std::filesystem::path>;
    // Neither folder exists yet: they are watched once they do.
    EXPECT_EQ(adapter_for_kind("graphics")->watch_roots(), Roots{dir.path() / "Zelvane"});
    EXPECT_EQ(adapter_for_kind("fonts")->watch_roots(), Roots{dir.path() / "fonts"});

    // The roots change within the same process, so the setting has to be read again on each call
    // and not kept from the first.
    ASSERT_TRUE(update_config([](AppConfig& c) { c.syncGraphics = false; }).has_value());
    EXPECT_TRUE(adapter_for_kind("graphics")->watch_roots().empty());
    // Turning graphics sync off empties the watch roots but does not make the adapter unavailable.
    EXPECT_TRUE(adapter_for_kind("graphics")->is_available());
}

}  // namespace
}  // namespace zvn
