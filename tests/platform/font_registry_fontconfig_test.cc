/*
 * Follows a fontconfig registry through registering, announcing and unregistering a font. A
 * private cache folder serves as the evidence: it stays missing or empty until an announcement
 * with pending changes has led to a finished refresh.
 */
#include "platform/font_registry.h"

#include <gtest/gtest.h>

#include "platform/font_dirs.h"
#include "support/font_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

TEST(FontRegistryFontconfig, ChecksTheBytesAndRescansOnceForAllTheChanges) {
    test::TempDir root;
    // A configuration whose only cache folder is ours, so the test writes no cache of the system.
    auto const cache = root.path() / "cache";
    test::write_bytes(root.path() / "fonts.conf", "<fontconfig><cachedir>" + cache.string() + "</cachedir></fontconfig>");
    test::ScopedEnv config{"FONTCONFIG_FILE", (root.path() / "fonts.conf").string()};
    auto const fonts = root.path() / "fonts";
    auto const mono = test::dejavu("DejaVuSansMono.ttf");
    test::write_bytes(fonts / "Mono.ttf", mono);
    auto registry = make_fontconfig_registry(fonts);
    // The existence check comes first because is_empty throws on a missing path, and nothing here
    // creates the cache folder beforehand.
    auto const rescanned = [&] { return fs::exists(cache) && !fs::is_empty(cache); };

    EXPECT_TRUE(registry->announce_changes());
    EXPECT_FALSE(rescanned());  // nothing to announce, nothing done

    EXPECT_TRUE(registry->register_font(fonts / "Mono.ttf", mono));
    // Broken.ttf is never written to disk; the refusal must also leave the earlier registration of
    // Mono.ttf pending for the announcement below.
    auto refused = registry->register_font(fonts / "Broken.ttf", "no font");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Could not load " + (fonts / "Broken.ttf").string() + " as a font.");
    EXPECT_FALSE(rescanned());  // registrations wait for the announcement
    EXPECT_TRUE(registry->announce_changes());
    EXPECT_TRUE(wait_for_fontconfig_refreshes());
    EXPECT_TRUE(rescanned());

    // The file goes first, so unregistering has to succeed for a path that no longer exists.
    fs::remove(fonts / "Mono.ttf");
    EXPECT_TRUE(registry->unregister_font(fonts / "Mono.ttf"));
    EXPECT_TRUE(registry->announce_changes());
    // Waiting here lets the refresh finish before the variable is restored and the temporary
    // folder is removed.
    EXPECT_TRUE(wait_for_fontconfig_refreshes());
}

}  // namespace
}  // namespace zvn
