#include "shell/app_context.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/page_assets.h"

namespace zvn {
namespace {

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
    EXPECT_EQ(content_security_policy(context->csp, {"'sha256-x'"}),
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' "
              "'sha256-x'; connect-src 'none'");
}

TEST(AppContext, DamagedConfigurationIsAnError) {
    auto context = parse_app_context(R"({"productName":"Zelvane"})");
    ASSERT_FALSE(context.has_value());
    EXPECT_TRUE(context.error().starts_with("The embedded application configuration is damaged: "));
}

TEST(PageAssets, OnlyFilesOfThePageFolderAreNamed) {
    struct Case {
        std::string_view name, uri;
        std::optional<std::string> key;
    };
    Case const cases[] = {
        {"page", "zelvane-app://main/index.html", "/index.html"},
        {"query and fragment dropped", "zelvane-app://main/main.js?v=1#x", "/main.js"},
        {"root", "zelvane-app://main", "/"},
        {"encoded letters", "zelvane-app://main/%69ndex.html", "/index.html"},
        {"dot-dot", "zelvane-app://main/../etc/passwd", std::nullopt},
        {"encoded dot-dot", "zelvane-app://main/%2e%2e/x", std::nullopt},
        {"encoded slash", "zelvane-app://main/a%2Fb", std::nullopt},
        {"other host", "zelvane-app://other/index.html", std::nullopt},
        {"host prefix", "zelvane-app://main.evil/index.html", std::nullopt},
        {"other scheme", "https://main/index.html", std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(page_key_for_uri(c.uri, "zelvane-app", "main"), c.key);
    }
}

TEST(PageAssets, ScriptHashIsTheBase64Sha256OfTheFile) {
    std::string_view const text = "abc";
    auto const bytes = std::as_bytes(std::span{text});
    std::span<unsigned char const> const data{reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()};
    EXPECT_EQ(script_hash(data), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    PageAssets assets;
    assets.add("/main.js", data);
    assets.add("/index.html", data);
    EXPECT_EQ(assets.script_hashes(), std::vector<std::string>{script_hash(data)});
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
}

}  // namespace
}  // namespace zvn
