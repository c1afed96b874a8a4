/*
 * Covers the path from a page address to the bytes served: an address is turned into a key, the
 * key finds an added file, and compressed files are unpacked before they are served or hashed. The
 * tests build their own Brotli data, so they also show what happens when that data is damaged.
 */
#include "shell/page_assets.h"

#include <brotli/encode.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace zvn {
namespace {

// The span borrows the text's bytes without copying, so the text must stay alive as long as the
// span is used.
std::span<unsigned char const> bytes_of(std::string_view text) {
    return {reinterpret_cast<unsigned char const*>(text.data()), text.size()};
}

// The buffer starts at the encoder's worst-case size. "size" goes in as that capacity and comes
// back as the bytes written, so the final resize cuts off the unused tail.
std::string brotli(std::string const& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    EXPECT_EQ(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<std::uint8_t const*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())),
              BROTLI_TRUE);
    out.resize(size);
    return out;
}

TEST(PageAssets, OnlyFilesOfThePageFolderAreNamed) {
    struct Case {
        std::string_view name, uri;
        std::optional<std::string> key;
    };
    // Decoding comes before the check: %69 is "i" and gives a normal key, while %2e%2e becomes
    // ".." and is refused like the plain form. An encoded slash is refused too, and the host must
    // match whole, so "main.evil" does not pass as "main".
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
    // The digest of "abc" is a published SHA-256 test vector, so the expected text does not depend
    // on the code under test.
    EXPECT_EQ(script_hash(text), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    PageAssets assets;
    assets.add("/main.js", bytes_of(text));
    assets.add("/index.html", bytes_of(text));
    // Both files hold the same bytes, yet one hash comes back: the HTML page adds none to the
    // script list.
    EXPECT_EQ(assets.script_hashes(), std::vector<std::string>{script_hash(text)});
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
}

// The page is compiled in compressed; what is served and what the policy's hashes cover is the
// file itself.
TEST(PageAssets, ServesAndHashesCompressedFilesDecompressed) {
    std::string script;
    for (int i = 0; i < 2000; ++i) script += "export const line" + std::to_string(i) + " = 'Zelvane';\n";
    auto const packed = brotli(script);
    // Makes sure the input really shrank, so that serving the packed bytes by mistake could not
    // look like the original.
    ASSERT_LT(packed.size(), script.size() / 4);
    PageAssets assets;
    assets.add("/views/fonts.js", bytes_of(packed), true);
    // Added with the flag off, so these bytes must come back untouched. The hex escape ends at
    // "P", which is not a hex digit.
    assets.add("/zelvane-icon.png", bytes_of("\x89PNG plain"), false);
    EXPECT_EQ(assets.find("/views/fonts.js"), script);
    EXPECT_EQ(assets.find("/zelvane-icon.png"), "\x89PNG plain");
    EXPECT_EQ(assets.find("/missing.js"), std::nullopt);
    EXPECT_EQ(assets.script_hashes(), std::vector<std::string>{script_hash(script)});
}

// Decompression must use up the input exactly: a stream missing its last two bytes fails, and so
// does a complete one with a byte left over. Empty input is no Brotli stream either, so it does
// not count as an empty file.
TEST(PageAssets, DamagedCompressedBytesAreNotServed) {
    auto const packed = brotli(std::string(5000, 'z') + "end");
    struct Case {
        std::string_view name;
        std::string bytes;
    };
    Case const cases[] = {
        {"cut short", packed.substr(0, packed.size() - 2)},
        {"trailing bytes", packed + "x"},
        {"not Brotli", "plain text, never compressed"},
        {"empty", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PageAssets assets;
        assets.add("/main.js", bytes_of(c.bytes), true);
        EXPECT_EQ(assets.find("/main.js"), std::nullopt);
        // A file that cannot be unpacked must not leave a hash in the policy either.
        EXPECT_TRUE(assets.script_hashes().empty());
    }
}

}  // namespace
}  // namespace zvn
