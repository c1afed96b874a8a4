/*
 * Checks signature verification against signatures that the minisign command makes during the run,
 * so that command must be installed. The fixture writes one package to a temporary file for
 * minisign to sign and keeps the same bytes in memory for verify_minisign to check. The refusals
 * pair a genuine signature with a wrong key or changed data, edit it through edited_signature, or
 * pass text that is no signature, and compare the exact error text.
 */
#include "updater/minisign.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update_signing.h"

namespace zvn {
namespace {

// Decodes the Base64 text of a .minisig file, lets `change` edit it and encodes it again.
template <class Change>
std::string edited_signature(std::string const& base64_text, Change change) {
    std::string decoded;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : base64_text) {
        if (c == '=') break;
        // The text must be unwrapped Base64 as test::base64 writes it: find gives npos for any
        // other character, which would set every bit of the group.
        auto const value = std::string_view{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"}.find(c);
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            decoded += {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8), static_cast<char>(bits)};
            bits = 0;
            count = 0;
        }
    }
    // Three characters hold 18 bits, two bytes and two spare bits: "RUQ" is 17, 20, 16, so bits is
    // 70928, and the shifts leave 69 and 68, "ED".
    if (count == 3) decoded += {static_cast<char>(bits >> 10), static_cast<char>(bits >> 2)};
    if (count == 2) decoded += static_cast<char>(bits >> 4);
    change(decoded);
    return test::base64(decoded);
}

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary stream closes at the end of this statement, so minisign later finds the
        // whole package on disk.
        std::ofstream(package_, std::ios::binary) << package_bytes_;
        auto key = parse_minisign_public_key(test::embedded_update_key("update-test"));
        ASSERT_TRUE(key) << key.error();
        key_ = *key;
    }

    // Declared before package_, whose initializer calls dir_.path(): members are built in this
    // order.
    test::TempDir dir_;
    std::filesystem::path const package_ = dir_.path() / "zelvane-desktop";
    // The length is passed because a plain C string would end at the NUL, after 20 bytes. The
    // literal is split because \x7f would otherwise take the E as another hex digit.
    std::string const package_bytes_ = std::string("\x7f" "ELF the new program\0with a NUL", 30);
    MinisignPublicKey key_;
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfMinisign) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto const signature = test::minisign_signature(package_, "update-test", legacy);
        auto verified = verify_minisign(package_bytes_, key_, signature);
        EXPECT_TRUE(verified) << verified.error();
    }
}

TEST_F(Minisign, RefusesAnotherKeyAChangedPackageAndAChangedTrustedComment) {
    auto const signature = test::minisign_signature(package_, "update-test");
    // Both calls write the same .minisig path; the first text is already held in a string when
    // this run replaces the file.
    auto const legacy_signature = test::minisign_signature(package_, "update-test", true);
    auto const other_key = parse_minisign_public_key(test::embedded_update_key("other-test"));
    ASSERT_TRUE(other_key);
    std::string tampered = package_bytes_;
    tampered[5] ^= 0x01;
    std::string const truncated = package_bytes_.substr(0, package_bytes_.size() - 1);
    auto const comment_changed = edited_signature(signature, [](std::string& file) {
        // This text ends the default trusted comment of minisign_signature. Twenty characters
        // replace twenty, so only the last letter differs.
        auto const at = file.find("file:zelvane-desktop");
        file.replace(at, 20, "file:zelvane-desktoq");
    });
    auto const algorithm_changed = edited_signature(signature, [](std::string& file) {
        // The second line's Base64 starts with the algorithm: "RUQ" is "ED", "RWQ" would be "Ed".
        auto const at = file.find('\n') + 1;
        file.replace(at, 3, "RXX");
    });

    struct Case {
        std::string_view name;
        MinisignPublicKey key;
        std::string_view data;
        // Owned, not a view, because one case passes a temporary that test::base64 returns.
        std::string signature;
        std::string_view error;
    };
    Case const cases[] = {
        {"signed with another key", *other_key, package_bytes_, signature,
         "The signature was created with a different key than the one provided"},
        {"package changed after signing", key_, tampered, signature, "The signature verification failed"},
        {"legacy signature, package changed", key_, tampered, legacy_signature, "The signature verification failed"},
        {"package cut short", key_, truncated, signature, "The signature verification failed"},
        {"trusted comment changed", key_, package_bytes_, comment_changed, "The signature verification failed"},
        {"unknown algorithm", key_, package_bytes_, algorithm_changed,
         "This signature algorithm is not supported by this implementation"},
        {"not a signature file", key_, package_bytes_, test::base64("untrusted comment: x\n"),
         "Invalid encoding in minisign data"},
        {"not Base64", key_, package_bytes_, "%%%%", "Invalid Base64 symbol at offset 0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify_minisign(c.data, c.key, c.signature);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), c.error);
    }
}

TEST_F(Minisign, ReadsOnlyAMinisignPublicKeyFile) {
    auto const file = test::file_bytes(test::update_keys_dir() / "update-test.pub");
    // The key line alone, as `minisign -P` takes it, is not the file the build embeds.
    auto const key_line = file.substr(file.find('\n') + 1);
    // In turn: no comment line, a key of only three bytes, and no Base64 at all.
    for (auto const& text : {test::base64(key_line), test::base64("untrusted comment: k\nAAAA\n"), std::string{"@@"}}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_minisign_public_key(text));
    }
    auto crlf = file;
    // The insert moves the newline to at + 1, so the search goes on at at + 2; from at + 1 it
    // would find the same newline forever.
    for (auto at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    auto key = parse_minisign_public_key(test::base64(crlf));
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->key, key_.key);
}

}  // namespace
}  // namespace zvn
