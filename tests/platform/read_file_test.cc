#include "platform/read_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zvn {
namespace {

// Whatever sits where a file is expected is refused at once: nothing blocks, nothing is read
// without end, and a file is never read past its limit.
TEST(ReadWholeFile, ReadsOnlyRegularFilesWithinTheLimit) {
    test::TempDir dir;
    auto const path = [&](char const* name) { return dir.path() / name; };
    std::ofstream(path("small"), std::ios::binary) << "0123456789";
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", path("zero"));
    std::filesystem::create_directory(path("folder"));
    {
        std::ofstream big(path("sparse"), std::ios::binary);
    }
    std::filesystem::resize_file(path("sparse"), StateFileMaxBytes + 1);  // sparse: no disk use

    struct Case {
        char const* name;
        char const* file;
        std::optional<std::uint64_t> limit;
        std::string expected;  // bytes, or the error after "!"
    };
    Case const cases[] = {
        {"regular file", "small", std::nullopt, "0123456789"},
        {"exactly the limit", "small", 10, "0123456789"},
        {"one byte over the limit", "small", 9, "!it is larger than 9 bytes"},
        {"state file over the cap", "sparse", StateFileMaxBytes,
         "!it is larger than " + std::to_string(StateFileMaxBytes) + " bytes"},
        {"fifo without a writer", "fifo", StateFileMaxBytes, "!it is not a regular file"},
        {"link to /dev/zero", "zero", std::nullopt, "!it is not a regular file"},
        {"folder", "folder", std::nullopt, "!Is a directory (os error 21)"},
        {"missing", "missing", std::nullopt, "!No such file or directory (os error 2)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const read = read_whole_file(path(c.file), c.limit);
        EXPECT_EQ(read ? *read : "!" + read.error(), c.expected);
    }
}

// The buffer starts at the size the file reports, but the read goes on to the file's end: files of
// /proc report a size of 0 and still have content, and a file may grow while it is read.
TEST(ReadWholeFile, ReadsPastTheSizeTheFileReportedAndKeepsTheLimit) {
    ASSERT_EQ(std::filesystem::file_size("/proc/self/status"), 0u);
    auto const status = read_whole_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->starts_with("Name:"));
    EXPECT_NE(status->find("\nPid:"), std::string::npos);

    auto const limited = read_whole_file("/proc/self/status", 10);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), "it is larger than 10 bytes");
}

}  // namespace
}  // namespace zvn
