#include "platform/program_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/program_restart.h"
#include "support/fake_file_ops.h"
#include "support/fake_random.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

using Op = test::FakeFileOps::Op;

class ProgramFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(program_, std::ios::binary) << "old";
        std::filesystem::permissions(program_, std::filesystem::perms{0750});
    }
    [[nodiscard]] std::string program_text() const {
        std::ifstream in(program_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    [[nodiscard]] std::size_t files_in_folder() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()), {}));
    }

    test::TempDir dir_;
    std::filesystem::path const program_ = dir_.path() / "zelvane-desktop";
    test::FakeFileOps files_;
    test::FakeRandom random_;
};

TEST_F(ProgramFile, ReplacesTheFileKeepingItsPermissionsAndFlushesBoth) {
    auto replaced = replace_program_file(files_, random_, program_, "new program");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(program_text(), "new program");
    struct stat st{};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(files_in_folder(), 1u);
    EXPECT_EQ(files_.calls,
              (std::vector<Op>{Op::CreateExclusive, Op::WriteAll, Op::Fsync, Op::Close, Op::Rename, Op::FsyncDir}));
}

TEST_F(ProgramFile, AFailedStepLeavesTheOldProgramAndNoTemporaryFile) {
    for (auto [op, name] : {std::pair{Op::CreateExclusive, "create"}, {Op::WriteAll, "write"}, {Op::Fsync, "flush"},
                            {Op::Rename, "replace"}}) {
        SCOPED_TRACE(name);
        files_.clear();
        files_.fail(op, ENOSPC);
        auto replaced = replace_program_file(files_, random_, program_, "new program");
        ASSERT_FALSE(replaced);
        EXPECT_TRUE(replaced.error().starts_with(std::string("could not ") + name)) << replaced.error();
        EXPECT_TRUE(replaced.error().ends_with("No space left on device (os error 28)")) << replaced.error();
        EXPECT_EQ(program_text(), "old");
        EXPECT_EQ(files_in_folder(), 1u);
    }
}

TEST_F(ProgramFile, TellsWhyAProgramCannotBeReplaced) {
    EXPECT_TRUE(check_program_replaceable(program_));
    auto const missing_folder = dir_.path() / "gone" / "zelvane-desktop";
    EXPECT_EQ(check_program_replaceable(missing_folder),
              std::unexpected((dir_.path() / "gone").string() + " cannot be changed: No such file or directory (os error 2)"));
    if (::geteuid() == 0) GTEST_SKIP() << "root may change any folder";
    std::filesystem::permissions(dir_.path(), std::filesystem::perms{0555});
    EXPECT_EQ(check_program_replaceable(program_),
              std::unexpected(dir_.path().string() + " cannot be changed: Permission denied (os error 13)"));
}

TEST(ProgramRestart, ComesBackShownOrHiddenAsTheWindowWas) {
    std::vector<std::string> const hidden_start{"/opt/zelvane-desktop", "--hidden", "zelvane://x", "--hidden"};
    EXPECT_EQ(restart_arguments(hidden_start, true), (std::vector<std::string>{"/opt/zelvane-desktop", "zelvane://x"}));
    EXPECT_EQ(restart_arguments({"/opt/zelvane-desktop"}, false),
              (std::vector<std::string>{"/opt/zelvane-desktop", "--hidden"}));
}

TEST(ProgramRestart, AnExecThatFailsSaysWhy) {
    EXPECT_EQ(exec_program("/nonexistent/zelvane-desktop", {"zelvane-desktop"}),
              "Could not start /nonexistent/zelvane-desktop: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zvn
