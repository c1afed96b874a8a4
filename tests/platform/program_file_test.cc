/*
 * Checks how a program replaces its own file and starts again. An update is written to a hidden
 * file beside the program, finished, and then moved over it, while the old program stays under a
 * second hidden name from which it can be put back. The fake file operations act on a real
 * temporary folder, record their calls and can be told to fail one kind of call, so the tests
 * judge both the order of steps and what a failure leaves on disk. The restart tests make real
 * exec calls, one of them in a forked child.
 */
#include "platform/program_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
        // The mode is set explicitly, so that finding 0750 on a later file shows the permissions
        // were carried over.
        std::filesystem::permissions(program_, std::filesystem::perms{0750});
    }
    // A file that cannot be opened reads as empty text. The test that watches for a moment without
    // a program depends on this.
    [[nodiscard]] static std::string text_of(std::filesystem::path const& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    [[nodiscard]] std::string program_text() const { return text_of(program_); }
    // A finished update file holding "new program", beside the program.
    [[nodiscard]] std::optional<std::filesystem::path> written_update() {
        auto file = create_update_file(files_, random_, program_);
        // The order is fixed: finishing flushes and closes the descriptor that the write needs. A
        // failure at any of the three steps gives no path, so callers must check the result before
        // installing.
        if (!file || !files_.write_all(file->fd, "new program") || !finish_update_file(files_, *file)) return {};
        return file->path;
    }
    [[nodiscard]] std::size_t files_in_folder() const {
        // Counts entries of every kind, hidden ones included, so a forgotten temporary file shows
        // up as a wrong number.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()), {}));
    }

    test::TempDir dir_;
    // Must stay below dir_: members are initialised in the order of declaration, and this one
    // reads dir_.path().
    std::filesystem::path const program_ = dir_.path() / "zelvane-desktop";
    test::FakeFileOps files_;
    test::FakeRandom random_;
};

TEST_F(ProgramFile, PutsTheUpdateInPlaceKeepingThePreviousProgramUntilItIsPutBack) {
    auto file = create_update_file(files_, random_, program_);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->path.filename().string().starts_with(".zelvane-desktop.update-"));
    ASSERT_TRUE(files_.write_all(file->fd, "new program"));
    ASSERT_TRUE(finish_update_file(files_, *file));
    auto installed = install_program_file(files_, program_, file->path);
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(program_text(), "new program");
    struct stat st{};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << "the new program keeps the old one's permissions";
    EXPECT_EQ(text_of(kept_program_path(program_)), "old");
    EXPECT_EQ(kept_program_path(program_).filename(), ".zelvane-desktop.previous");
    // The program and the kept previous one. The update file was moved, so its own name is gone.
    EXPECT_EQ(files_in_folder(), 2u);
    // The order carries the guarantee. The update is flushed and closed before it gets the
    // program's name, so that name never leads to half-written content. Remove clears the way for
    // Link, which fails if the name exists. Link gives the old program a second name while the
    // first still works, and Rename then swaps the new one in at one stroke. The folder is flushed
    // last, because only then are the new names there to be made durable.
    EXPECT_EQ(files_.calls, (std::vector<Op>{Op::CreateExclusive, Op::WriteAll, Op::Fsync, Op::Close, Op::Remove,
                                             Op::Link, Op::Rename, Op::FsyncDir}));

    ASSERT_TRUE(restore_previous_program(files_, program_));
    EXPECT_EQ(program_text(), "old");
    // Putting back is a move as well: the kept name disappears, and the new program is replaced by
    // it.
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(ProgramFile, AFailedReplaceLeavesTheOldProgramAndNothingBesideIt) {
    auto const file = written_update();
    ASSERT_TRUE(file);
    // Rename comes after Link, so the old program already has its second name when this fails. A
    // count of 1 at the end means that both this name and the update file were removed again.
    files_.fail(Op::Rename, ENOSPC);
    auto installed = install_program_file(files_, program_, *file);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("could not replace")) << installed.error();
    EXPECT_TRUE(installed.error().ends_with("No space left on device (os error 28)")) << installed.error();
    EXPECT_EQ(program_text(), "old");
    EXPECT_EQ(files_in_folder(), 1u);
}

// vfat and exFAT have no second names, and fs.protected_hardlinks refuses one to another owner's
// file: the previous program is then kept as a copy, and at no step is the program's path empty.
TEST_F(ProgramFile, WhereASecondNameIsRefusedThePreviousProgramIsKeptAsACopy) {
    struct Case {
        std::string_view name;
        std::optional<Op> also_failing;
        std::string_view error;  // empty: installed
    };
    Case const cases[] = {
        {"the copy is made", std::nullopt, ""},
        {"the copy cannot be written", Op::WriteAll, "could not keep the previous program: could not write "},
        {"the copy cannot be flushed", Op::Fsync, "could not keep the previous program: could not write "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating writes into the existing file, so it keeps the mode 0750 that SetUp gave it.
        std::ofstream(program_, std::ios::binary | std::ios::trunc) << "old";
        files_.clear();
        auto const file = written_update();
        ASSERT_TRUE(file);
        // The failures are set only after the update is written. Set earlier, WriteAll and Fsync
        // would already fail for the update file, and the copy would never be reached.
        files_.fail(Op::Link, EPERM);
        if (c.also_failing) files_.fail(*c.also_failing, ENOSPC);
        std::vector<std::string> seen;
        // Reads the program before each file operation. If a step had moved it away, the next call
        // would record an empty text.
        files_.before_call = [&](Op) { seen.push_back(program_text()); };

        auto const installed = install_program_file(files_, program_, *file);
        // The hook refers to seen, which ends with this pass of the loop, so it must be gone
        // before files_ is used in the next one.
        files_.before_call = nullptr;
        EXPECT_TRUE(std::ranges::none_of(seen, [](auto const& text) { return text.empty(); }))
            << "the program's path was empty at a step";
        if (!c.error.empty()) {
            ASSERT_FALSE(installed);
            EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
            EXPECT_EQ(program_text(), "old");
            // Neither a partial copy nor the update file stays behind.
            EXPECT_EQ(files_in_folder(), 1u);
            continue;
        }
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(program_text(), "new program");
        EXPECT_EQ(text_of(kept_program_path(program_)), "old");
        struct stat st{};
        ASSERT_EQ(::stat(kept_program_path(program_).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u) << "the copy runs as the program did";
        ASSERT_TRUE(restore_previous_program(files_, program_));
        EXPECT_EQ(program_text(), "old");
        EXPECT_EQ(files_in_folder(), 1u);
    }
}

// Once the new program has the program's name, a folder that will not flush does not undo that:
// the program is replaced (or put back), and says what could not be made sure.
TEST_F(ProgramFile, AFolderFlushThatFailsAfterTheMoveLeavesTheMoveMade) {
    auto const file = written_update();
    ASSERT_TRUE(file);
    files_.fail(Op::FsyncDir, EIO);
    auto const installed = install_program_file(files_, program_, *file);
    ASSERT_TRUE(installed) << installed.error();
    // The install counts as a success and carries this text beside it, so a caller can report the
    // doubt without treating the program as unchanged.
    EXPECT_EQ(installed->unflushed, "could not flush " + dir_.path().string() + ": Input/output error (os error 5)");
    EXPECT_EQ(program_text(), "new program");

    // The failure set above still applies, so the way back meets it too and again reports it
    // without failing.
    auto const restored = restore_previous_program(files_, program_);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->unflushed);
    EXPECT_EQ(program_text(), "old");
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(ProgramFile, AStartRemovesOnlyThisProgramsOwnUpdateLeftovers) {
    std::string const id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    struct Case {
        std::string_view name;
        std::string file;
        bool removed;
    };
    // A name counts only if it matches as a whole: a dot, this program's name, ".update-" and a
    // lower-case id with nothing behind it, or the one fixed name of the kept program.
    Case const cases[] = {
        {"the kept previous program", ".zelvane-desktop.previous", true},
        {"a partial update", ".zelvane-desktop.update-" + id, true},
        {"another partial update", ".zelvane-desktop.update-00000000-0000-4000-8000-000000000000", true},
        {"upper-case id: not a name this program writes", ".zelvane-desktop.update-67E55044-10B1-426F-9247-BB680E5FE0C8",
         false},
        {"no id", ".zelvane-desktop.update-", false},
        {"not an id", ".zelvane-desktop.update-1234", false},
        {"something after the id", ".zelvane-desktop.update-" + id + ".tmp", false},
        {"another program's", ".other-program.update-" + id, false},
        {"not hidden", "zelvane-desktop.update-" + id, false},
        {"the program itself", "zelvane-desktop", false},
    };
    for (auto const& c : cases) {
        if (c.file != "zelvane-desktop") std::ofstream(dir_.path() / c.file) << c.name;
    }
    // A folder of that form is nobody's leftover file.
    std::filesystem::create_directory(dir_.path() / (".zelvane-desktop.update-" + std::string{"11111111-1111-4111-8111-111111111111"}));

    auto const removed = remove_update_leftovers(files_, program_);
    // Three of the rows; the folder made above has a matching name but is left out.
    EXPECT_EQ(removed.size(), 3u);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(dir_.path() / c.file), !c.removed);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / ".zelvane-desktop.update-11111111-1111-4111-8111-111111111111"));
}

TEST_F(ProgramFile, TellsWhyAProgramCannotBeReplaced) {
    EXPECT_TRUE(check_program_replaceable(program_));
    auto const missing_folder = dir_.path() / "gone" / "zelvane-desktop";
    EXPECT_EQ(check_program_replaceable(missing_folder),
              std::unexpected((dir_.path() / "gone").string() + " cannot be changed: No such file or directory (os error 2)"));
    if (::geteuid() == 0) GTEST_SKIP() << "root may change any folder";
    // Renaming over a file needs write permission on its folder, not on the file. Taking it from
    // the folder is therefore enough to make the program irreplaceable, though its own mode still
    // lets the owner write.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms{0555});
    EXPECT_EQ(check_program_replaceable(program_),
              std::unexpected(dir_.path().string() + " cannot be changed: Permission denied (os error 13)"));
}

TEST(ProgramRestart, ComesBackShownOrHiddenAsTheWindowWas) {
    std::vector<std::string> const hidden_start{"/opt/zelvane-desktop", "--hidden", "zelvane://x", "--hidden"};
    // Both "--hidden" are dropped when the window was shown, and the link between them stays. When
    // it was not shown, the flag is present even if the first start did not have it.
    EXPECT_EQ(restart_arguments(hidden_start, true), (std::vector<std::string>{"/opt/zelvane-desktop", "zelvane://x"}));
    EXPECT_EQ(restart_arguments({"/opt/zelvane-desktop"}, false),
              (std::vector<std::string>{"/opt/zelvane-desktop", "--hidden"}));
}

// The program ignores SIGPIPE (a write to a closed pipe answers EPIPE); a failed exec must leave
// it so, and the thread's blocked signals as they were.
TEST(ProgramRestart, AnExecThatFailsSaysWhyAndLeavesTheSignalsAsTheyWere) {
    struct sigaction ignore{};
    struct sigaction before{};
    ignore.sa_handler = SIG_IGN;
    // Signal handling belongs to the whole process and the mask to this thread, so the former
    // values are kept here and put back at the end for the tests that follow.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
    sigset_t blocked;
    sigset_t mask_before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &mask_before), 0);

    // A successful exec does not return, so getting a text back at all means that this process is
    // still the old program.
    EXPECT_EQ(exec_program("/nonexistent/zelvane-desktop", {"zelvane-desktop"}),
              "Could not start /nonexistent/zelvane-desktop: No such file or directory (os error 2)");
    struct sigaction after{};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    sigset_t mask_after;
    // With a null set the mask is only read, and SIG_SETMASK has no effect.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask_after), 0);
    EXPECT_EQ(sigismember(&mask_after, SIGUSR2), 1);

    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    ::sigaction(SIGPIPE, &before, nullptr);
}

// The new program starts as from a desktop launcher: nothing ignored or blocked that this one
// ignored or blocked. Seen from a child that ignores SIGPIPE, blocks SIGUSR2 and execs `cat`
// of its own status.
TEST(ProgramRestart, TheNewProgramStartsWithNoSignalIgnoredOrBlocked) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not run on into the test framework. It either becomes cat or leaves through
    // _exit, which skips the exit handlers and buffers copied from the parent; 127 then fails the
    // check on the exit status.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        (void)exec_program("/bin/cat", {"cat", "/proc/self/status"});
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end had to be closed first: read reports the end only when no process
    // holds that end open.
    std::string status;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) status.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    // Waiting comes after reading, since a child that fills the pipe would block and never exit.
    int exit_status = 0;
    ASSERT_EQ(::waitpid(child, &exit_status, 0), child);
    ASSERT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << status;
    // The value is hexadecimal and follows the name, a colon and a tab, hence the + 2. A name that
    // is not found gives all bits set, so the checks for zero fail instead of passing unnoticed.
    auto const mask = [&status](std::string_view name) {
        auto const at = status.find(std::string{name} + ":\t");
        return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
    };
    // Signal n is bit n - 1: SIGPIPE is 13, so its bit is 0x1000.
    EXPECT_EQ(mask("SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << status;
    EXPECT_EQ(mask("SigBlk"), 0u) << status;
}

}  // namespace
}  // namespace zvn
