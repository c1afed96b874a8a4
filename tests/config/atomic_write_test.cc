/*
 * Checks that write_json_atomic replaces a JSON file as a whole or reports an error. The tests
 * write into a temporary folder, then look at the file's text, the names left beside it and the
 * access modes. Some pass test::FakeFileOps, which records calls and can make one fail; the other
 * steps still reach the disk, so the outcome can be inspected there.
 */
#include "config/atomic_write.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "platform/os_error.h"
#include "support/fake_file_ops.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

using Op = test::FakeFileOps::Op;
namespace fs = std::filesystem;

std::string read_file(fs::path const& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> names_in(fs::path const& dir) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

mode_t mode_of(fs::path const& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions. If stat failed, the zeroed info
    // gives 0.
    return info.st_mode & 0777;
}

TEST(AtomicWrite, CreatesMissingFoldersPrivatelyAndLeavesOnlyTheTarget) {
    test::TempDir temp;
    auto const target = temp.path() / "a" / "b" / "config.json";
    // ordered_json keeps b before a as inserted; the default json type would sort the keys.
    nlohmann::ordered_json const value = {{"b", 1}, {"a", nlohmann::ordered_json::array()}};

    ASSERT_TRUE(write_json_atomic(target, value));

    EXPECT_EQ(read_file(target), "{\n  \"b\": 1,\n  \"a\": []\n}");
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"config.json"});
    EXPECT_EQ(mode_of(temp.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(target.parent_path()), 0700u);
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, ReplacesTheTargetWholeAndWritesAnEmptyListAsBrackets) {
    test::TempDir temp;
    auto const target = temp.path() / "pending-writes.json";
    // The long first text would leave a tail after [] if the second write reused the file without
    // truncating it.
    ASSERT_TRUE(write_json_atomic(target, nlohmann::ordered_json{{"long", std::string(500, 'x')}}));
    ASSERT_TRUE(write_json_atomic(target, nlohmann::ordered_json::array()));
    EXPECT_EQ(read_file(target), "[]");
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"pending-writes.json"});
}

TEST(AtomicWrite, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
    test::TempDir temp;
    test::FakeFileOps files;
    ASSERT_TRUE(write_json_atomic(temp.path() / "config.json", nlohmann::ordered_json::object(), files));
    // The data is flushed before the rename, so that after a crash the target name does not lead
    // to unwritten contents; flushing the folder then makes the rename itself last.
    EXPECT_EQ(files.calls, (std::vector<Op>{Op::CreateDirectories, Op::CreateExclusive, Op::WriteAll, Op::Fsync,
                                            Op::Close, Op::Rename, Op::FsyncDir}));
}

TEST(AtomicWrite, KeepsTheOldTargetWhenAStepFails) {
    struct Case {
        std::string_view name;
        Op op;
        int code;
        std::string_view target;
        std::string_view leftover;  // pattern of a file left beside the target, or empty
    };
    // Up to the close, a failure leaves no temporary file behind; when the rename fails, one
    // stays. Its name swaps the extension for a version 4 UUID and .tmp, or appends them when
    // there is no extension.
    Case const cases[] = {
        {"create fails", Op::CreateExclusive, EACCES, "config.json", ""},
        {"write fails", Op::WriteAll, ENOSPC, "config.json", ""},
        {"fsync fails", Op::Fsync, EIO, "config.json", ""},
        {"close fails", Op::Close, EIO, "config.json", ""},
        {"rename fails", Op::Rename, EBUSY, "config.json", R"(config\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.tmp)"},
        {"rename fails, no extension", Op::Rename, EPERM, "state", R"(state\.[0-9a-f-]{36}\.tmp)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        auto const target = temp.path() / c.target;
        ASSERT_TRUE(write_json_atomic(target, nlohmann::ordered_json{{"old", true}}));
        test::FakeFileOps files;
        files.fail(c.op, c.code);

        auto written = write_json_atomic(target, nlohmann::ordered_json{{"new", std::string(4096, 'n')}}, files);

        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "Could not write " + target.string() + ": " + os_error_text(c.code));
        EXPECT_EQ(read_file(target), "{\n  \"old\": true\n}");
        auto const names = names_in(temp.path());
        if (c.leftover.empty()) {
            EXPECT_EQ(names, std::vector<std::string>{std::string(c.target)});
        } else {
            ASSERT_EQ(names.size(), 2u);
            // Which name sorts first depends on the case: a hex digit sorts before the j of
            // config.json, while state sorts before its longer temporary name.
            auto const& other = names[0] == c.target ? names[1] : names[0];
            EXPECT_TRUE(std::regex_match(other, std::regex(std::string(c.leftover)))) << other;
        }
    }
}

TEST(AtomicWrite, ReportsAFolderFlushFailureAfterTheRename) {
    test::TempDir temp;
    test::FakeFileOps files;
    files.fail(Op::FsyncDir, EIO);
    // The rename is done by now, so an error here does not mean that the old contents are still in
    // place.
    auto written = write_json_atomic(temp.path() / "config.json", nlohmann::ordered_json{{"new", 1}}, files);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Could not write " + (temp.path() / "config.json").string() + ": Input/output error (os error 5)");
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"config.json"});
}

TEST(AtomicWrite, FailsBeforeTouchingDiskOnBadFolderOrValue) {
    test::TempDir temp;
    std::ofstream(temp.path() / "file") << "x";
    auto const under_file_target = temp.path() / "file" / "config.json";
    auto under_file = write_json_atomic(under_file_target, nlohmann::ordered_json::object());
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), "Could not write " + under_file_target.string() + ": Not a directory (os error 20)");

    auto const bad_text_target = temp.path() / "new" / "config.json";
    // The byte 0xFF cannot occur in UTF-8. The fault comes back as an error string with the byte's
    // index, 1 because the letter a is at 0, and not as an exception.
    auto bad_text = write_json_atomic(bad_text_target, nlohmann::ordered_json{{"name", "a\xff"}});
    ASSERT_FALSE(bad_text);
    EXPECT_EQ(bad_text.error(), "Could not write " + bad_text_target.string() + ": invalid UTF-8 byte at index 1: 0xFF");
    // is_empty throws for a missing path, so this also shows that the folder was made, with no
    // temporary file left in it.
    EXPECT_TRUE(fs::is_empty(temp.path() / "new"));
}

}  // namespace
}  // namespace zvn
