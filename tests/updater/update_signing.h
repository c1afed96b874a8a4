#pragma once

// Update packages signed as a release would be: with Debian's minisign and the key pairs in
// tests/updater/keys (made for these tests with `minisign -G -W`; "update-test" is the key the
// test programs carry, "other-test" stands for any other key).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zvn::test {

inline std::filesystem::path update_keys_dir() {
    return std::filesystem::path{ZVN_TEST_SOURCE_DIR} / "updater" / "keys";
}

inline std::string file_bytes(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string base64(std::string_view bytes) {
    constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t block = 0;
        std::size_t const n = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t j = 0; j < 3; ++j) {
            block = (block << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            out += j <= n ? Alphabet[(block >> (18 - 6 * j)) & 0x3f] : '=';
        }
    }
    return out;
}

// The key as a build carries it: the Base64 text of the public-key file.
inline std::string embedded_update_key(std::string_view name) {
    return base64(file_bytes(update_keys_dir() / (std::string{name} + ".pub")));
}

// The Base64 text of the .minisig file that minisign writes for `file` (prehashed unless
// `legacy`), as an update manifest carries it.
inline std::string minisign_signature(std::filesystem::path const& file, std::string_view key_name, bool legacy = false,
                                      std::string_view trusted_comment = "timestamp:1765962000\tfile:zelvane-desktop") {
    auto const signature = file.string() + ".minisig";
    auto const command =
        fmt::format("minisign -S -q {} -s '{}' -m '{}' -x '{}' -t '{}'", legacy ? "-l" : "",
                    (update_keys_dir() / (std::string{key_name} + ".key")).string(), file.string(), signature,
                    trusted_comment);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return base64(file_bytes(signature));
}

}  // namespace zvn::test
