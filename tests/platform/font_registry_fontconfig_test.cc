#include "platform/font_registry.h"

#include <gtest/gtest.h>

#include "support/font_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

TEST(FontRegistryFontconfig, RegistersLoadableFontsAndRefusesOthers) {
    test::TempDir root;
    // A configuration whose only cache folder is ours, so the test writes no cache of the system.
    test::write_bytes(root.path() / "fonts.conf",
                      "<fontconfig><cachedir>" + (root.path() / "cache").string() + "</cachedir></fontconfig>");
    test::ScopedEnv config{"FONTCONFIG_FILE", (root.path() / "fonts.conf").string()};
    auto const fonts = root.path() / "fonts";
    test::write_bytes(fonts / "Mono.ttf", test::dejavu("DejaVuSansMono.ttf"));
    test::write_bytes(fonts / "Broken.ttf", "no font");
    auto registry = make_fontconfig_registry(fonts);

    EXPECT_TRUE(registry->register_font(fonts / "Mono.ttf"));
    auto refused = registry->register_font(fonts / "Broken.ttf");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not load " + (fonts / "Broken.ttf").string() + " as a font.");
    EXPECT_FALSE(fs::is_empty(root.path() / "cache"));  // the folder was rescanned

    fs::remove(fonts / "Mono.ttf");
    EXPECT_TRUE(registry->unregister_font(fonts / "Mono.ttf"));
}

}  // namespace
}  // namespace zvn
