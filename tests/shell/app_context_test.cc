/*
 * Parses the application's real configuration file and checks what the shell takes from it:
 * identity, main window, link schemes, page address and content policy. A second test feeds a
 * fragment and expects an error with a fixed opening sentence.
 */
#include "shell/app_context.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/page_assets.h"

namespace zvn {
namespace {

// A file that cannot be opened gives an empty string, not a failure here, so a wrong path first
// shows at the parser.
std::string read_file(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AppContext, EmbeddedConfigurationGivesIdentityWindowAndPolicy) {
    auto context = parse_app_context(read_file(ZVN_TEST_SOURCE_DIR "/../app-config/zelvane.conf.json"));
    ASSERT_TRUE(context.has_value()) << context.error();
    EXPECT_EQ(context->identifier, "com.zelvane.desktop");
    EXPECT_EQ(context->version, "0.3.0");
    EXPECT_EQ(context->product_name, "Zelvane");
    EXPECT_EQ(context->window.label, "main");
    EXPECT_EQ(context->window.title, "Zelvane");
    EXPECT_EQ(std::pair(context->window.width, context->window.height), std::pair(1120, 760));
    EXPECT_EQ(std::pair(context->window.min_width, context->window.min_height), std::pair(760, 620));
    EXPECT_FALSE(context->window.visible) << "the start-up step decides when the window shows";
    EXPECT_EQ(context->link_schemes, std::vector<std::string>{"zelvane"});
    EXPECT_EQ(page_url(*context), "zelvane-app://main/index.html");
    // The extra hash lands right after 'self' in script-src. The policy is compared as one string,
    // so directive order counts.
    EXPECT_EQ(content_security_policy(context->csp, {"'sha256-x'"}),
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' "
              "'sha256-x'; connect-src 'none'");
}

TEST(AppContext, DamagedConfigurationIsAnError) {
    auto context = parse_app_context(R"({"productName":"Zelvane"})");
    ASSERT_FALSE(context.has_value());
    EXPECT_TRUE(context.error().starts_with("The embedded application configuration is damaged: "));
}

}  // namespace
}  // namespace zvn
