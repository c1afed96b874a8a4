#include "fonts/managed_font_files.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "support/fake_file_ops.h"
#include "support/fake_font_registry.h"
#include "support/font_fixtures.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using Op = test::FakeFileOps::Op;

TEST(ManagedFontFileName, KeepsASafeLastComponentWithAFontExtension) {
    struct Case {
        char const* name;
        std::string catalog;
        std::string managed;
    };
    Case const cases[] = {
        {"folder parts dropped", "C:\\Fonts\\sub/My Font.ttf", "My-Font.ttf"},
        {"punctuation and non-ASCII", "Caf\xc3\xa9 (Bold)+v1.otf", "Caf---Bold--v1.otf"},
        {"empty", "", "font.ttf"},
        {"ends in ..", "fonts/..", "font.ttf"},
        {"trailing separator and dot", "fonts/A.ttf/./", "A.ttf"},
        {"no extension gets .ttf", "Brand Font", "Brand-Font.ttf"},
        {"unknown extension gets .ttf", "font.woff", "font.woff.ttf"},
        {"upper-case extension kept", "A.OTF", "A.OTF"},
        {"cut to 255 bytes keeping the extension", std::string(300, 'a') + ".otf", std::string(251, 'a') + ".otf"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(managed_font_file_name(c.catalog), c.managed);
    }
}

struct Install : ::testing::Test {
    test::TempDir root;
    fs::path fonts = root.path() / "fonts";
    fs::path system = root.path() / "system";
    test::FakeFontRegistry registry;
    test::FakeFileOps files;
    FontInstallContext context{fonts, {system}, registry, files};
    std::string const bytes = test::dejavu("DejaVuSansMono.ttf");
    std::string const other = test::variant(bytes, 7);

    RemoteFont remote(std::string name, std::string const& content) {
        return RemoteFont{parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value(), sha256_hex(content), std::move(name),
                          content.size()};
    }
    fs::path second_name(std::string const& stem, std::string const& content) {
        return fonts / (stem + ".zvn-" + sha256_hex(content).substr(0, 8) + ".ttf");
    }
    bool created_a_file() const { return std::ranges::find(files.calls, Op::CreateExclusive) != files.calls.end(); }
};

TEST_F(Install, RefusesBytesThatFailIntegrityBeforeTouchingAnything) {
    auto font = remote("Mono.ttf", bytes);
    auto result = install_managed_font(font, std::string_view(bytes).substr(0, bytes.size() - 1), context);
    ASSERT_TRUE(std::holds_alternative<FailedFont>(result));
    EXPECT_EQ(std::get<FailedFont>(result).message, "Mono.ttf failed integrity verification.");
    auto wrong = bytes;
    wrong[100] ^= 1;
    EXPECT_TRUE(std::holds_alternative<FailedFont>(install_managed_font(font, wrong, context)));
    EXPECT_FALSE(fs::exists(fonts));
    EXPECT_TRUE(files.calls.empty());
}

TEST_F(Install, RefusesANameASystemFontUsesInAnyLetterCase) {
    test::write_bytes(system / "truetype" / "MONO.TTF", "system");
    auto result = install_managed_font(remote("Mono.ttf", bytes), bytes, context);
    ASSERT_TRUE(std::holds_alternative<FailedFont>(result));
    EXPECT_EQ(std::get<FailedFont>(result).message,
              "Mono.ttf conflicts with system font " + (system / "truetype" / "MONO.TTF").string() + ".");
    EXPECT_FALSE(fs::exists(fonts));
}

TEST_F(Install, WritesAndRegistersANewFont) {
    auto result = install_managed_font(remote("Mono", bytes), bytes, context);
    ASSERT_TRUE(std::holds_alternative<InstalledFont>(result));
    EXPECT_EQ(std::get<InstalledFont>(result).path, fonts / "Mono.ttf");
    EXPECT_EQ(test::read_bytes(fonts / "Mono.ttf"), bytes);
    EXPECT_EQ(registry.registered, std::vector<fs::path>{fonts / "Mono.ttf"});
    EXPECT_EQ(std::distance(fs::directory_iterator(fonts), fs::directory_iterator()), 1);  // no staged file left
}

TEST_F(Install, ReusesAFileWithTheSameBytesAndPicksTheSecondNameForOtherBytes) {
    test::write_bytes(fonts / "Mono.ttf", bytes);
    auto same = install_managed_font(remote("Mono.ttf", bytes), bytes, context);
    ASSERT_TRUE(std::holds_alternative<InstalledFont>(same));
    EXPECT_EQ(std::get<InstalledFont>(same).path, fonts / "Mono.ttf");
    EXPECT_FALSE(created_a_file());

    auto clash = install_managed_font(remote("Mono", other), other, context);
    ASSERT_TRUE(std::holds_alternative<InstalledFont>(clash));
    EXPECT_EQ(std::get<InstalledFont>(clash).path, second_name("Mono", other));
    EXPECT_EQ(test::read_bytes(fonts / "Mono.ttf"), bytes);
    EXPECT_EQ(test::read_bytes(second_name("Mono", other)), other);
}

TEST_F(Install, ReplacesADifferentFileUnderTheSecondName) {
    test::write_bytes(fonts / "Mono.ttf", bytes);
    test::write_bytes(second_name("Mono", other), "a damaged earlier copy");
    auto result = install_managed_font(remote("Mono.ttf", other), other, context);
    ASSERT_TRUE(std::holds_alternative<InstalledFont>(result));
    EXPECT_EQ(test::read_bytes(second_name("Mono", other)), other);

    files.calls.clear();
    result = install_managed_font(remote("Mono.ttf", other), other, context);
    ASSERT_TRUE(std::holds_alternative<InstalledFont>(result));
    EXPECT_FALSE(created_a_file());  // now it holds these bytes and is used as it is
}

TEST_F(Install, RefusedRegistrationDeletesOnlyAFileThisInstallWrote) {
    registry.refused = {"Mono.ttf"};
    auto fresh = install_managed_font(remote("Mono.ttf", bytes), bytes, context);
    ASSERT_TRUE(std::holds_alternative<FailedFont>(fresh));
    EXPECT_FALSE(fs::exists(fonts / "Mono.ttf"));

    test::write_bytes(fonts / "Mono.ttf", bytes);  // the user's own copy
    auto existing = install_managed_font(remote("Mono.ttf", bytes), bytes, context);
    ASSERT_TRUE(std::holds_alternative<FailedFont>(existing));
    EXPECT_TRUE(fs::exists(fonts / "Mono.ttf"));
}

TEST_F(Install, WaitsWhenTheTargetIsHeldOpen) {
    test::write_bytes(fonts / "Mono.ttf", bytes);
    files.in_use.insert(second_name("Mono", other));
    test::write_bytes(second_name("Mono", other), "old");
    auto result = install_managed_font(remote("Mono.ttf", other), other, context);
    ASSERT_TRUE(std::holds_alternative<WaitingFont>(result));
    auto const& waiting = std::get<WaitingFont>(result);
    EXPECT_EQ(waiting.target, second_name("Mono", other));
    EXPECT_EQ(waiting.message, "Waiting for " + second_name("Mono", other).filename().string() + " to be closed.");
    EXPECT_EQ(test::read_bytes(waiting.staged), other);
    EXPECT_EQ(test::read_bytes(waiting.target), "old");
    EXPECT_TRUE(registry.registered.empty());
}

TEST_F(Install, AFailedWriteLeavesNoStagedFile) {
    files.fail(Op::WriteAll, EIO);
    auto result = install_managed_font(remote("Mono.ttf", bytes), bytes, context);
    ASSERT_TRUE(std::holds_alternative<FailedFont>(result));
    EXPECT_EQ(std::get<FailedFont>(result).message,
              "Could not write " + (fonts / "Mono.ttf").string() + ": Input/output error (os error 5)");
    EXPECT_EQ(std::distance(fs::directory_iterator(fonts), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace zvn
