/*
 * Drives LogFileWriter on real files in a temporary folder and reads back which text landed in
 * which file. The tests cover rotation from the current file to .1.log and .2.log, the size limit
 * in bytes, lines written in pieces, file permissions, a rename that cannot happen and a missing
 * folder. Each test calls open before it writes, because open takes up the size of a file that is
 * already there and that size decides when the first rotation comes.
 */
#include "logging/log_file_writer.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, so a
// missing file fails a comparison with expected content.
std::string read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream ends with the statement, which flushes and closes the file before a writer
// opens it.
void write_file(fs::path const& path, std::string const& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The mask keeps just the read, write and execute bits of owner, group and others.
fs::perms mode_of(fs::path const& path) { return fs::status(path).permissions() & fs::perms::all; }

// The log tells what the program did with the user's files: only the user may read it, also when
// an older version left the file readable by all.
TEST(LogFileWriter, KeepsTheLogFileOwnerOnly) {
    test::TempDir dir;
    auto const current = dir.path() / "zvn-desktop.log";
    // 20 letters and a line break are 21 bytes, above the limit of 10 given below, so the first
    // line written rotates this file away.
    write_file(current, std::string(20, 'x') + "\n");
    fs::permissions(current, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    LogFileWriter writer(dir.path(), "zvn-desktop", 10, 2);
    ASSERT_TRUE(writer.open());
    EXPECT_EQ(mode_of(current), fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(writer.write_all("rotated\n"));
    ASSERT_TRUE(fs::exists(dir.path() / "zvn-desktop.1.log"));
    // The path now names a file made by the rotation, so its mode has to be right from its own
    // creation and not from the repair in open.
    EXPECT_EQ(mode_of(current), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LogFileWriter, RotatesAtTheFirstLineStartedAfterTheLimit) {
    test::TempDir dir;
    std::string old_content = std::string(999'998, 'x') + "\n";  // 999,999 bytes
    write_file(dir.path() / "zvn-desktop.log", old_content);
    LogFileWriter writer(dir.path());
    ASSERT_TRUE(writer.open());
    EXPECT_EQ(writer.size(), 999'999u);

    std::string line50 = std::string(49, 'a') + "\n";
    ASSERT_TRUE(writer.write_all(line50));
    // The file held 999,999 bytes when the line began, still under the default limit, so all 50
    // bytes go in: 999,999 + 50 = 1,000,049. Only the next line finds the file too large.
    EXPECT_EQ(fs::file_size(dir.path() / "zvn-desktop.log"), 1'000'049u);
    EXPECT_FALSE(fs::exists(dir.path() / "zvn-desktop.1.log"));

    ASSERT_TRUE(writer.write_all("next\n"));
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.log"), "next\n");
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.1.log"), old_content + line50);
}

TEST(LogFileWriter, NeverSplitsALineBetweenFiles) {
    test::TempDir dir;
    LogFileWriter writer(dir.path(), "zvn-desktop", 10);
    ASSERT_TRUE(writer.open());
    // A line written in pieces crosses the limit in its middle; the rest stays in the same file.
    ASSERT_TRUE(writer.write_all("0123456789"));
    // The first piece already fills the 10 bytes, but its line has no break yet, so "abc" and the
    // break follow it. The finished line makes 14 bytes, and "second" starts a new file.
    ASSERT_TRUE(writer.write_all("abc"));
    ASSERT_TRUE(writer.write_all("\n"));
    ASSERT_TRUE(writer.write_all("second\n"));
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.1.log"), "0123456789abc\n");
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.log"), "second\n");
}

TEST(LogFileWriter, KeepsTwoOlderFilesAndDeletesTheOldest) {
    test::TempDir dir;
    LogFileWriter writer(dir.path(), "zvn-desktop", 5);
    ASSERT_TRUE(writer.open());
    // Each line is longer than the limit of 5, so every write after the first rotates. Four lines
    // make three rotations, which push "first-line" past .2.log and out.
    for (std::string line : {"first-line\n", "second-line\n", "third-line\n", "fourth-line\n"}) {
        ASSERT_TRUE(writer.write_all(line));
    }
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.log"), "fourth-line\n");
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.1.log"), "third-line\n");
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.2.log"), "second-line\n");
    // Counts the entries of the folder, so a fourth log file or a leftover would be noticed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(LogFileWriter, RotatesAnOversizedFileBeforeTheFirstLine) {
    test::TempDir dir;
    // This text has no line break at its end, yet the first write still rotates: content found by
    // open does not count as a line to be continued.
    write_file(dir.path() / "zvn-desktop.log", std::string(2'000'000, 'x'));
    LogFileWriter writer(dir.path());
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.write_all("fresh\n"));
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.log"), "fresh\n");
    EXPECT_EQ(fs::file_size(dir.path() / "zvn-desktop.1.log"), 2'000'000u);
}

TEST(LogFileWriter, GoesOnInTheOversizedFileWhenARenameFails) {
    test::TempDir dir;
    // 11 bytes against a limit of 10, so the next line has to attempt a rotation.
    write_file(dir.path() / "zvn-desktop.log", "0123456789\n");
    write_file(dir.path() / "zvn-desktop.1.log", "older\n");
    // A non-empty folder where the oldest file belongs can be neither deleted nor replaced.
    fs::create_directories(dir.path() / "zvn-desktop.2.log" / "blocker");
    LogFileWriter writer(dir.path(), "zvn-desktop", 10);
    ASSERT_TRUE(writer.open());

    ASSERT_TRUE(writer.write_all("kept\n"));
    // The failed rotation costs no text: 11 + 5 = 16 bytes stand in the current file, and .1.log
    // has not been moved or overwritten.
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.log"), "0123456789\nkept\n");
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.1.log"), "older\n");

    // Once the obstacle is gone, the next line rotates.
    fs::remove_all(dir.path() / "zvn-desktop.2.log");
    // The rotation is tried again with the same open writer; the earlier failure does not switch
    // it off.
    ASSERT_TRUE(writer.write_all("new\n"));
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.log"), "new\n");
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.1.log"), "0123456789\nkept\n");
    EXPECT_EQ(read_file(dir.path() / "zvn-desktop.2.log"), "older\n");
}

TEST(LogFileWriter, FailsWhenTheFolderIsGone) {
    test::TempDir dir;
    LogFileWriter writer(dir.path() / "missing");
    auto opened = writer.open();
    ASSERT_FALSE(opened);
    // Error 2 is ENOENT: open does not create a missing folder.
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
    // After the failed open the writer stays closed, and a write reports that rather than trying
    // to open the file itself.
    auto written = writer.write("line\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "log file is closed");
}

}  // namespace
}  // namespace zvn
