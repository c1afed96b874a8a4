/*
 * Checks how a catalog name becomes a file name and how install_managed_font puts a font in place:
 * integrity and clash checks, a write to a staged file, a rename and the registration. The fake
 * file operations record calls, fail on request, report files as held open, or run a hook before
 * each call. The last two tests use that hook to control file times or change the staged file
 * midway. They then count file reads to see whether describe_font_file answered from the bytes
 * just written or had to open the file.
 */
#include "fonts/managed_font_files.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "deferred/replace.h"
#include "fonts/font_description.h"
#include "platform/file_version.h"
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
    // Both kinds of slash split the path, and only the last usable part is kept. A replaced
    // character gives one dash, not one per byte: é, the space and ( make three dashes, ) and +
    // make two. An unknown extension is kept and .ttf added behind it. The limit of 255 includes
    // the extension, so 251 letters plus the 4 bytes of .otf remain.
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

// Everything lives below root, which is declared first because the other paths are built from it.
// Neither fonts nor system is created here, so a test can check that a refused install did not
// create the font folder.
struct Install : ::testing::Test {
    test::TempDir root;
    fs::path fonts = root.path() / "fonts";
    fs::path system = root.path() / "system";
    test::FakeFontRegistry registry;
    test::FakeFileOps files;
    FontInstallContext context{fonts, {system}, registry, files};
    std::string const bytes = test::dejavu("DejaVuSansMono.ttf");
    std::string const other = test::variant(bytes, 7);

    // Hash and size come from the content, so the font passes the integrity check unless a test
    // hands the install other bytes.
    RemoteFont remote(std::string name, std::string const& content) {
        return RemoteFont{parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value(), sha256_hex(content), std::move(name),
                          content.size()};
    }
    // The name used when the plain one is taken by other bytes. It depends on the content, so
    // installing the same font again leads to the same file.
    fs::path second_name(std::string const& stem, std::string const& content) {
        return fonts / (stem + ".zvn-" + sha256_hex(content).substr(0, 8) + ".ttf");
    }
    // A write starts by creating a new file exclusively, so no such call means an existing file
    // was used as it was.
    bool created_a_file() const { return std::ranges::find(files.calls, Op::CreateExclusive) != files.calls.end(); }
    // Returns the first staged file found, or an empty path if there is none. The font folder must
    // exist, as the iterator throws otherwise.
    fs::path staged_file() const {
        for (auto const& entry : fs::directory_iterator(fonts))
            if (is_staged_file_name(entry.path().filename().string())) return entry.path();
        return {};
    }
};

// Other bytes of the same size: the last byte (table padding) flipped.
std::string flipped(std::string bytes) {
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    return bytes;
}

// Sets the modification time only; UTIME_OMIT leaves the access time alone. 1'500'000'000 ns
// becomes 1 s and 500'000'000 ns, and negative values would not split correctly. The kernel sets
// the change time to the present on this call, and it cannot be set by hand, which the tests below
// build on. The assertion leaves only this helper, not the calling test.
void set_modified(fs::path const& path, std::int64_t ns) {
    timespec const times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(Install, RefusesBytesThatFailIntegrityBeforeTouchingAnything) {
    auto font = remote("Mono.ttf", bytes);
    // One byte short, so the size is already wrong. The second attempt has the right size and a
    // single flipped bit, which only the hash can show.
    auto result = install_managed_font(font, std::string_view(bytes).substr(0, bytes.size() - 1), context);
    ASSERT_TRUE(std::holds_alternative<FailedFont>(result));
    EXPECT_EQ(std::get<FailedFont>(result).message, "Mono.ttf failed integrity verification.");
    auto wrong = bytes;
    wrong[100] ^= 1;
    EXPECT_TRUE(std::holds_alternative<FailedFont>(install_managed_font(font, wrong, context)));
    // The font folder does not even exist, so the check runs before any preparation for the write.
    EXPECT_FALSE(fs::exists(fonts));
    EXPECT_TRUE(files.calls.empty());
}

TEST_F(Install, RefusesANameASystemFontUsesInAnyLetterCase) {
    // The file sits in a subfolder, so the search for clashes has to go below the system folder
    // itself.
    test::write_bytes(system / "truetype" / "MONO.TTF", "system");
    auto result = install_managed_font(remote("Mono.ttf", bytes), bytes, context);
    ASSERT_TRUE(std::holds_alternative<FailedFont>(result));
    EXPECT_EQ(std::get<FailedFont>(result).message,
              "Mono.ttf conflicts with system font " + (system / "truetype" / "MONO.TTF").string() + ".");
    EXPECT_FALSE(fs::exists(fonts));
}

TEST_F(Install, WritesAndRegistersANewFont) {
    // The catalog name has no extension, so this also covers the name rules: "Mono" is stored as
    // Mono.ttf.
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

    // "Mono" also becomes Mono.ttf, which now holds other bytes. That file has to stay untouched,
    // as it may belong to the user.
    auto clash = install_managed_font(remote("Mono", other), other, context);
    ASSERT_TRUE(std::holds_alternative<InstalledFont>(clash));
    EXPECT_EQ(std::get<InstalledFont>(clash).path, second_name("Mono", other));
    EXPECT_EQ(test::read_bytes(fonts / "Mono.ttf"), bytes);
    EXPECT_EQ(test::read_bytes(second_name("Mono", other)), other);
}

TEST_F(Install, ReplacesADifferentFileUnderTheSecondName) {
    test::write_bytes(fonts / "Mono.ttf", bytes);
    // The name carries the hash of `other`, but the file does not hold those bytes. The install
    // has to compare content and not rely on the name.
    test::write_bytes(second_name("Mono", other), "a damaged earlier copy");
    auto result = install_managed_font(remote("Mono.ttf", other), other, context);
    ASSERT_TRUE(std::holds_alternative<InstalledFont>(result));
    EXPECT_EQ(test::read_bytes(second_name("Mono", other)), other);

    // Forgets the calls of the first install, so the check below speaks of the second one alone.
    files.calls.clear();
    result = install_managed_font(remote("Mono.ttf", other), other, context);
    ASSERT_TRUE(std::holds_alternative<InstalledFont>(result));
    EXPECT_FALSE(created_a_file());  // now it holds these bytes and is used as it is
}

TEST_F(Install, RefusedRegistrationDeletesOnlyAFileThisInstallWrote) {
    // Stays in force for both installs, so the only difference between them is who wrote the file.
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
    // Takes the plain name with other bytes, which sends the install to the second name, the one
    // held open.
    test::write_bytes(fonts / "Mono.ttf", bytes);
    files.in_use.insert(second_name("Mono", other));
    test::write_bytes(second_name("Mono", other), "old");
    auto result = install_managed_font(remote("Mono.ttf", other), other, context);
    ASSERT_TRUE(std::holds_alternative<WaitingFont>(result));
    auto const& waiting = std::get<WaitingFont>(result);
    EXPECT_EQ(waiting.target, second_name("Mono", other));
    EXPECT_EQ(waiting.message, "Waiting for " + second_name("Mono", other).filename().string() + " to be closed.");
    // The staged file must survive the wait with the full new content, since the retry only
    // renames it. The target keeps its old bytes until then.
    EXPECT_EQ(test::read_bytes(waiting.staged), other);
    EXPECT_EQ(test::read_bytes(waiting.target), "old");
    // Registering now would announce the old bytes, so it is left to the completion.
    EXPECT_TRUE(registry.registered.empty());
}

TEST_F(Install, AFailedWriteLeavesNoStagedFile) {
    files.fail(Op::WriteAll, EIO);
    auto result = install_managed_font(remote("Mono.ttf", bytes), bytes, context);
    ASSERT_TRUE(std::holds_alternative<FailedFont>(result));
    // The message names the final path, not the staged one, which would mean nothing to the user.
    EXPECT_EQ(std::get<FailedFont>(result).message,
              "Could not write " + (fonts / "Mono.ttf").string() + ": Input/output error (os error 5)");
    // The folder itself was created and remains, but empty.
    EXPECT_EQ(std::distance(fs::directory_iterator(fonts), fs::directory_iterator()), 0);
}

// A sync describes every font it installed right after the installs (for the check-in): a font
// this install wrote is described from the bytes it wrote, until the file changes in any way.
TEST_F(Install, DescribesAFontItWroteWithoutReadingItUntilTheFileChanges) {
    struct Case {
        char const* name;
        std::function<void(fs::path const&)> change;
    };
    // Each step in a later tick than the one before, as on a kernel with coarse file times: a write
    // in the very tick of the rename keeps every time there, which no version can tell.
    Case const cases[] = {
        {"left as installed", nullptr},
        {"written again in place",
         [&](fs::path const& path) {
             test::wait_for_the_next_file_time_tick();
             test::write_bytes(path, flipped(bytes));
         }},
        {"written again and its modification time set back",
         [&](fs::path const& path) {
             // Read before the rewrite, so that the old modification time can be put back
             // afterwards.
             auto const installed = file_version_of(path);
             test::wait_for_the_next_file_time_tick();
             test::write_bytes(path, flipped(bytes));
             // Size and modification time now equal those of the installed file. Only the change
             // time still gives the rewrite away.
             set_modified(path, installed->modifiedNs);
         }},
    };
    // Puts the rename in a later tick than the write, so the change time it leaves is later than
    // the modification time of the bytes.
    files.before_call = [](Op op) {
        if (op == Op::Rename) test::wait_for_the_next_file_time_tick();
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own file. With one shared name, a later case would find
        // the earlier file and not write one of its own.
        auto result = install_managed_font(remote("Mono " + std::to_string(n++) + ".ttf", bytes), bytes, context);
        ASSERT_TRUE(std::holds_alternative<InstalledFont>(result));
        auto const path = std::get<InstalledFont>(result).path;
        if (c.change) c.change(path);

        // The counter is a running total, so only the difference counts. It is taken after the
        // change and just before the description.
        auto const reads = font_file_reads();
        auto const described = describe_font_file(path, file_version_of(path));
        ASSERT_TRUE(described);
        // No read for the untouched file, exactly one for each changed file.
        EXPECT_EQ(font_file_reads(), reads + (c.change ? 1 : 0));
        EXPECT_EQ(described->sha256, sha256_hex(test::read_bytes(path)));
        // Without a version the file has to be read, so this compares the remembered description
        // with a fresh one. It comes after the count because it adds a read.
        EXPECT_EQ(described, describe_font_file(path, std::nullopt)) << "as a read of the file describes it";
    }
}

// The times of the placed file must show that nothing wrote to it after the bytes the install
// wrote; where they do not, the file is read like any other.
TEST_F(Install, ReadsAFontItWroteWhenTheTimesDoNotProveTheFileHoldsTheWrittenBytes) {
    struct Case {
        char const* name;
        Op before;  // the file operation before which the staged file is changed
        std::function<void(fs::path const& staged)> change;
        std::string held;  // what the installed file holds afterwards
    };
    // 3'600'000'000'000 ns are 3600 s, one hour. In the first case the file still holds the right
    // bytes and only the times are in doubt, so the read is mere caution. In the second the
    // content really differs, and a description from the written bytes would be wrong.
    Case const cases[] = {
        {"modified an hour ahead before its flush: the rename's change time lies before it", Op::Fsync,
         [](fs::path const& staged) { set_modified(staged, now_ns() + 3'600'000'000'000); }, bytes},
        {"written again after its flush, before the rename", Op::Close,
         [&](fs::path const& staged) {
             test::wait_for_the_next_file_time_tick();
             test::write_bytes(staged, flipped(bytes));
         },
         flipped(bytes)},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        files.before_call = [&](Op op) {
            if (op == c.before) c.change(staged_file());
        };
        auto result = install_managed_font(remote("Serif " + std::to_string(n++) + ".ttf", bytes), bytes, context);
        // The hook refers to this round's case and looks for a staged file, so it is taken out
        // once the install is over.
        files.before_call = nullptr;
        ASSERT_TRUE(std::holds_alternative<InstalledFont>(result));
        auto const path = std::get<InstalledFont>(result).path;
        ASSERT_EQ(test::read_bytes(path), c.held);

        auto const reads = font_file_reads();
        auto const described = describe_font_file(path, file_version_of(path));
        ASSERT_TRUE(described);
        // Exactly one read shows that the written bytes were not used to answer, even where they
        // would have been right.
        EXPECT_EQ(font_file_reads(), reads + 1);
        EXPECT_EQ(described->sha256, sha256_hex(c.held));
    }
}

}  // namespace
}  // namespace zvn
