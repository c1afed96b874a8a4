/*
 * Checks file replacement at two levels: a single attempt, which ends in WriteDone, WriteWaiting
 * or WriteFailed, and the stored list of writes that must be tried again. New content goes into a
 * staged file beside its destination and is then renamed over it. When the destination is in use,
 * the staged file stays and its path travels inside a PendingWrite into pending-writes.json. A
 * retry pass loads that list, carries out what is due and lets the write's owner, if the lookup
 * finds one, complete it. Refused system calls come from FakeFileOps, and time in the retry tests
 * moves only through ManualClock.
 */
#include "deferred/replace.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/rfc3339.h"
#include "support/fake_file_ops.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Op = test::FakeFileOps::Op;

// Yields an empty string when the file cannot be opened, so comparing with non-empty text also
// fails for a missing file.
std::string file_text(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content. The stream is a temporary, so it is flushed and closed at the end of
// its statement and the next line of a test already sees the full file.
void write_file(fs::path const& path, std::string const& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Looks at one folder without descending. The folder must exist, because the iterator throws
// otherwise.
std::vector<fs::path> staged_files(fs::path const& folder) {
    std::vector<fs::path> found;
    for (auto const& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".tmp")) found.push_back(entry.path());
    }
    return found;
}

// Takes the in-use check out of play, so that the outcome depends on the file operations alone.
InUseCheck never_in_use() {
    return [](fs::path const&) { return false; };
}

// --- staged replacement and deletion -------------------------------------------------------

TEST(StageAndReplace, CreatesTheFolderAndLeavesNoStagedFile) {
    test::TempDir dir;
    auto destination = dir.path() / "Fonts" / "sub" / "a.ttf";
    int asked = 0;
    // The comma expression counts the call and then answers "in use". Asking about the missing
    // destination would therefore show up twice: as a count of 1 and as WriteWaiting instead of
    // WriteDone.
    auto outcome = stage_and_replace(destination, "font bytes", [&](fs::path const&) { return ++asked, true; });
    EXPECT_TRUE(std::holds_alternative<WriteDone>(outcome));
    EXPECT_EQ(asked, 0);  // nothing to hold open: the destination did not exist
    EXPECT_EQ(file_text(destination), "font bytes");
    EXPECT_TRUE(staged_files(destination.parent_path()).empty());
}

TEST(StageAndReplace, NamesTheStagedFileAfterTheDestination) {
    std::regex const pattern(R"(\.a\.ttf\.zvn-[0-9a-f]{8}\.tmp)");
    EXPECT_TRUE(std::regex_match(staged_file_name("/fonts/a.ttf"), pattern)) << staged_file_name("/fonts/a.ttf");
    // The byte 0xE9 followed by a dot is not valid UTF-8, so the name cannot be carried over and
    // the neutral stem "file" stands in for all of it, extension included.
    EXPECT_TRUE(std::regex_match(staged_file_name("/fonts/caf\xe9.ttf"), std::regex(R"(\.file\.zvn-[0-9a-f]{8}\.tmp)")));
    // The hexadecimal part differs between calls, so two stagings of one destination do not write
    // to the same file.
    EXPECT_NE(staged_file_name("/fonts/a.ttf"), staged_file_name("/fonts/a.ttf"));
    // A target name at the 255-byte limit: the staged name must fit too, without splitting "é".
    auto const long_name = staged_file_name("/fonts/" + std::string(236, 'a') + "\xc3\xa9" + std::string(17, 'b'));
    // The staged name adds 18 bytes: the leading dot, ".zvn-", eight digits and ".tmp". That
    // leaves 237 of 255 for the target's name, and byte 237 is the first half of "é". The cut
    // therefore moves back to 236 bytes, giving a name of 254.
    EXPECT_LE(long_name.size(), 255u);
    EXPECT_TRUE(std::regex_match(long_name, std::regex("\\.a{236}\\.zvn-[0-9a-f]{8}\\.tmp"))) << long_name;
}

TEST(StageAndReplace, WaitsForADestinationInUseAndKeepsTheStagedFile) {
    test::TempDir dir;
    auto destination = dir.path() / "a.ttf";
    write_file(destination, "old");
    // The check answers "in use" for a destination that exists, so the attempt stops after staging
    // and before the rename.
    auto outcome = stage_and_replace(destination, "new", [](fs::path const&) { return true; });

    auto const* waiting = std::get_if<WriteWaiting>(&outcome);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->message, "Waiting for a.ttf to be closed.");
    // A retry can only finish the job with this path, so a waiting replacement has to hand it
    // back.
    ASSERT_TRUE(waiting->staged);
    EXPECT_EQ(file_text(*waiting->staged), "new");
    // Staging in the destination's own folder keeps both names on one file system, which rename
    // needs: across file systems it fails with EXDEV.
    EXPECT_EQ(waiting->staged->parent_path(), dir.path());
    EXPECT_EQ(file_text(destination), "old");
}

TEST(StageAndReplace, ClassifiesARefusedRename) {
    struct Case {
        std::string_view name;
        int error;
        bool waits;
    };
    // The first four errors can pass once another program lets go of the file, so they count as
    // waiting. EXDEV and EIO would not be cured by closing the file and end the attempt.
    Case const cases[] = {
        {"busy", EBUSY, true},           {"text file busy", ETXTBSY, true}, {"access denied", EACCES, true},
        {"not permitted", EPERM, true},  {"cross-device", EXDEV, false},    {"i/o error", EIO, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto destination = dir.path() / "a.ttf";
        write_file(destination, "old");
        test::FakeFileOps files;
        // The in-use check has already said no, so the refusal reaches the code only through
        // rename's error number.
        files.fail(Op::Rename, c.error);
        auto outcome = stage_and_replace(destination, "new", never_in_use(), files);
        EXPECT_EQ(file_text(destination), "old");
        if (c.waits) {
            ASSERT_TRUE(std::holds_alternative<WriteWaiting>(outcome));
            // A refused rename keeps the staged file just as the in-use check does; both lead to
            // the same kind of retry.
            EXPECT_EQ(staged_files(dir.path()).size(), 1u);
        } else {
            auto const* failed = std::get_if<WriteFailed>(&outcome);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->message, "Could not replace " + destination.string() + ": " + OsError{c.error}.text());
            // A failed attempt is not repeated, so its staged file must go or it would stay in the
            // folder for good.
            EXPECT_TRUE(staged_files(dir.path()).empty());
        }
    }
}

// Both steps come before the rename. An error in either must end the attempt while the destination
// still has its old content, or a half-written file could take its place.
TEST(StageAndReplace, KeepsTheOldFileAndNoStagedFileWhenWritingOrFlushingFails) {
    struct Case { char const* name; Op op; int error; };
    Case const cases[] = {
        {"write", Op::WriteAll, ENOSPC},
        {"flush to disk", Op::Fsync, EIO},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto const destination = dir.path() / "a.ttf";
        write_file(destination, "old");
        test::FakeFileOps files;
        files.fail(c.op, c.error);
        auto outcome = stage_and_replace(destination, "new", never_in_use(), files);
        auto const* failed = std::get_if<WriteFailed>(&outcome);
        ASSERT_NE(failed, nullptr);
        // The message names the destination, not the staged file, whose generated name would mean
        // nothing to a user.
        EXPECT_EQ(failed->message, "Could not write " + destination.string() + ": " + OsError{c.error}.text());
        EXPECT_TRUE(staged_files(dir.path()).empty());
        EXPECT_EQ(file_text(destination), "old");
    }
}

TEST(RemoveOrWait, RemovesWaitsOrFails) {
    test::TempDir dir;
    auto file = dir.path() / "b.ttf";

    // A file that is already gone counts as success, and `removed` tells this apart from a real
    // deletion.
    auto missing = remove_or_wait(file, never_in_use());
    ASSERT_TRUE(std::holds_alternative<WriteDone>(missing));
    EXPECT_FALSE(std::get<WriteDone>(missing).removed);

    write_file(file, "x");
    // The steps share one file: the waiting and the failing attempt must both leave it in place,
    // or the last call would have nothing to delete.
    auto held = remove_or_wait(file, [](fs::path const&) { return true; });
    ASSERT_TRUE(std::holds_alternative<WriteWaiting>(held));
    EXPECT_EQ(std::get<WriteWaiting>(held).message, "Waiting for b.ttf to be closed.");
    EXPECT_TRUE(fs::exists(file));

    test::FakeFileOps files;
    files.fail(Op::Remove, EIO);
    auto failed = remove_or_wait(file, never_in_use(), files);
    ASSERT_TRUE(std::holds_alternative<WriteFailed>(failed));
    EXPECT_EQ(std::get<WriteFailed>(failed).message, "Could not remove " + file.string() + ": " + OsError{EIO}.text());

    auto removed = remove_or_wait(file, never_in_use());
    ASSERT_TRUE(std::holds_alternative<WriteDone>(removed));
    EXPECT_TRUE(std::get<WriteDone>(removed).removed);
    EXPECT_FALSE(fs::exists(file));
}

// --- waiting writes ------------------------------------------------------------------------

TEST(PendingWriteRetryDelay, DoublesFromTenSecondsUpToTwoMinutes) {
    // The delay is 10 s doubled for each attempt after the first and capped at 120 s: attempt 4
    // gives 80 s, and attempt 5 would give 160 s, so it gets 120 s. The largest count checks that
    // the doubling neither overflows nor wraps round to a short delay.
    std::pair<std::uint32_t, std::chrono::seconds> const cases[] = {
        {1, 10s}, {2, 20s}, {3, 40s}, {4, 80s}, {5, 120s}, {17, 120s}, {std::numeric_limits<std::uint32_t>::max(), 120s},
    };
    for (auto [attempts, delay] : cases) EXPECT_EQ(pending_write_retry_delay(attempts), delay) << attempts;
}

// The owner of the fonts' waiting writes: it can be told a path is held, and records what it completed.
class FakeOwner final : public PendingWriteOwner {
public:
    bool is_path_in_use(fs::path const& path) const override { return in_use.contains(path); }
    std::expected<void, std::string> complete_deferred(PendingWrite const& write) const override {
        // Recorded before the error is returned, so `completed` lists each call, including those
        // that fail.
        completed.push_back(write.fileName);
        if (completion_error) return std::unexpected(*completion_error);
        return {};
    }

    // Compared by exact path, so a test must insert the same path that the write names as its
    // target.
    std::set<fs::path> in_use;
    std::optional<std::string> completion_error;
    // Mutable because the owner interface makes complete_deferred const.
    mutable std::vector<std::string> completed;
};

class WaitingWrites : public testing::Test {
protected:
    // Members are built in this order and depend on it: `data` and `fonts` need `dir`, and `env`
    // needs `data`. The variable is set before a test body runs, so the list is kept in the
    // temporary folder.
    test::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path fonts = dir.path() / "fonts";
    test::ScopedEnv env{"ZVN_DESKTOP_DATA_DIR", data.string()};
    test::ManualClock clock;
    FakeOwner adapter;
    // Only "fonts" has an owner here; any other kind yields null, which the retry pass has to cope
    // with.
    AdapterLookup lookup = [this](std::string_view kind) -> PendingWriteOwner const* {
        return kind == "fonts" ? &adapter : nullptr;
    };

    // A font install that found its destination in use: the staged file stays for the retry.
    PendingWrite waiting_install(std::string const& name, std::string const& content, std::string adapter_kind = "fonts") {
        // Only stages and describes the write. It enters the stored list when the test passes it
        // to add_pending_writes.
        auto destination = fonts / name;
        // The destination must exist before staging, since a missing one is written at once
        // without asking whether it is in use.
        write_file(destination, "old " + name);
        auto outcome = stage_and_replace(destination, content, [](fs::path const&) { return true; });
        auto staged = *std::get<WriteWaiting>(outcome).staged;
        // The write takes the clock's current time as its start, so the moment of this call
        // decides when the first retry is due.
        return new_pending_write(std::move(adapter_kind), ReplaceOperation{staged, destination}, std::nullopt, "ab",
                                 name, content.size(), waiting_for_close_message(destination), clock.now_utc());
    }

    std::expected<PendingRetryReport, std::string> retry(std::set<fs::path> const& changed = {}) {
        return retry_pending_writes(clock.now_utc(), changed, lookup);
    }

    // Reads the list from disk each time, so tests see what was saved and not a copy in memory.
    // The file must be readable, as the result is used without a check.
    std::vector<PendingWrite> stored() { return *load_pending_writes(); }
};

TEST_F(WaitingWrites, RetriesWithAGrowingDelayUntilTheFileIsFree) {
    // The write starts with 0 attempts and is first due 5 s after it was deferred. Each failed
    // attempt then sets the next time from the table of delays.
    auto write = waiting_install("a.ttf", "new");
    auto target = fonts / "a.ttf";
    adapter.in_use.insert(target);
    ASSERT_TRUE(add_pending_writes({write}));
    auto const deferred_at = clock.now_utc();

    clock.advance(4s);
    ASSERT_TRUE(retry());
    EXPECT_EQ(stored().front().attempts, 0u);  // not due before 5 s

    clock.advance(1s);
    // Each round makes one attempt when due, looks again one second too early, then moves to the
    // exact due time. In the first round the next attempt is 10 s away: the pass after 9 s leaves
    // the count alone, and one more second makes it due.
    for (auto delay : {10s, 20s, 40s, 80s, 120s, 120s}) {
        ASSERT_TRUE(retry());
        auto entry = stored().front();
        EXPECT_EQ(entry.nextAttemptAt - clock.now_utc(), delay);
        EXPECT_EQ(entry.message, "Waiting for a.ttf to be closed.");
        clock.advance(delay - 1s);
        ASSERT_TRUE(retry());
        EXPECT_EQ(stored().front().attempts, entry.attempts);  // not due yet
        clock.advance(1s);
    }
    EXPECT_EQ(stored().front().attempts, 6u);
    // The first deferral time survives every failed attempt; only the next attempt moves.
    EXPECT_EQ(stored().front().deferredAt, deferred_at);

    // The loop ended exactly at a due time, so this pass tries again without moving the clock.
    adapter.in_use.clear();
    auto report = retry();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->finished.size(), 1u);
    EXPECT_TRUE(report->lost.empty());
    EXPECT_EQ(adapter.completed, std::vector<std::string>{"a.ttf"});
    EXPECT_EQ(file_text(target), "new");
    EXPECT_TRUE(staged_files(fonts).empty());
    // A finished write leaves an empty list behind, and the file itself is not deleted.
    EXPECT_EQ(file_text(data / "pending-writes.json"), "[]");
}

TEST_F(WaitingWrites, AChangeOfTheTargetMakesItDueAtOnceButNotOfTheStagedFile) {
    auto write = waiting_install("a.ttf", "new");
    ASSERT_TRUE(add_pending_writes({write}));
    auto staged = std::get<ReplaceOperation>(write.operation).staged;

    // The clock has not moved, so only the set of changed paths could make the write due. Staging
    // itself changes the staged file; if that counted, each deferral would set off its own retry.
    auto report = retry({staged});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->finished.empty());

    // The doubled slash spells the same path differently and must still match the target.
    report = retry({fonts.string() + "//a.ttf"});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->finished.size(), 1u);
    EXPECT_EQ(file_text(fonts / "a.ttf"), "new");
}

TEST_F(WaitingWrites, ReplacementWhoseStagedFileVanishedIsLost) {
    auto write = waiting_install("a.ttf", "new");
    ASSERT_TRUE(add_pending_writes({write}));
    // Without its staged file a replacement has no content left to install, so waiting longer
    // cannot help. It is reported as lost and dropped, and the destination keeps what it had.
    fs::remove(std::get<ReplaceOperation>(write.operation).staged);

    clock.advance(5s);
    auto report = retry();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->lost.size(), 1u);
    EXPECT_TRUE(report->finished.empty());
    EXPECT_TRUE(adapter.completed.empty());
    EXPECT_EQ(file_text(fonts / "a.ttf"), "old a.ttf");
    EXPECT_TRUE(stored().empty());
}

TEST_F(WaitingWrites, WriteOfAnUnknownAdapterIsCarriedOutWithoutCompletion) {
    // The lookup returns null for this kind. The removal still happens, without an owner to ask
    // about use or to tell about completion.
    auto removal = new_pending_write("lightburn-art", RemoveOperation{fonts / "b.ttf"}, std::nullopt, "ab", "b.ttf", 1,
                                     "Waiting for b.ttf to be closed.", clock.now_utc());
    write_file(fonts / "b.ttf", "x");
    ASSERT_TRUE(add_pending_writes({removal}));
    clock.advance(5s);
    auto report = retry();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->finished.size(), 1u);
    EXPECT_FALSE(fs::exists(fonts / "b.ttf"));
    EXPECT_TRUE(adapter.completed.empty());
}

TEST_F(WaitingWrites, FailedCompletionCountsAsAFailedAttempt) {
    ASSERT_TRUE(add_pending_writes({waiting_install("a.ttf", "new")}));
    // The file operation succeeds and only the owner's bookkeeping fails. The entry then stays,
    // with the owner's error as its message and the usual 10 s delay after a first failure.
    adapter.completion_error = "Could not record a.ttf";
    clock.advance(5s);
    auto report = retry();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->finished.empty());
    auto entry = stored().front();
    EXPECT_EQ(entry.attempts, 1u);
    EXPECT_EQ(entry.message, "Could not record a.ttf");
    EXPECT_EQ(entry.nextAttemptAt, clock.now_utc() + 10s);

    // The rename already happened, so the next pass finds the staged file gone.
    clock.advance(10s);
    report = retry();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->lost.size(), 1u);
}

TEST_F(WaitingWrites, ANewerWriteForTheSameTargetTakesTheOlderOnesPlace) {
    auto first = waiting_install("a.ttf", "v1");
    auto other = waiting_install("b.ttf", "b");
    ASSERT_TRUE(add_pending_writes({first, other}));
    // Puts 30 s between the two writes so that their deferral and due times differ and the checks
    // below can tell which one was kept.
    clock.advance(30s);
    auto second = waiting_install("a.ttf", "v2");
    test::LogCapture log;
    ASSERT_TRUE(add_pending_writes({second}));
    EXPECT_TRUE(log.contains("INFO  zvn_desktop_lib::deferred A file is in use; waiting to write a.ttf (fonts)."));

    auto list = stored();
    ASSERT_EQ(list.size(), 2u);
    // The replaced entry leaves its place and the new one goes to the end, so b.ttf moves to the
    // front.
    EXPECT_EQ(list[0].fileName, "b.ttf");
    EXPECT_EQ(std::get<ReplaceOperation>(list[1].operation).staged, std::get<ReplaceOperation>(second.operation).staged);
    // The merged entry keeps the time since which the target has been waiting, but takes its next
    // attempt from the newer write, 30 s later than the first one's.
    EXPECT_EQ(list[1].deferredAt, first.deferredAt);
    EXPECT_EQ(list[1].nextAttemptAt, second.nextAttemptAt);
    // Nothing in the list points to the older staged file any more, so it is deleted together with
    // its entry.
    EXPECT_FALSE(fs::exists(std::get<ReplaceOperation>(first.operation).staged));

    // The same staged file recorded again is kept.
    ASSERT_TRUE(add_pending_writes({second}));
    // Replacing an entry deletes the old staged file, so the code must notice when old and new are
    // the same file, or it would delete the content still waiting.
    EXPECT_TRUE(fs::exists(std::get<ReplaceOperation>(second.operation).staged));
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(WaitingWrites, APassWithNothingDueStillRewritesTheFile) {
    ASSERT_TRUE(add_pending_writes({waiting_install("a.ttf", "new")}));
    struct stat before {};
    // The atomic write puts a new file beside the old one before renaming it. Both exist for a
    // moment, so their inode numbers must differ.
    ASSERT_EQ(::stat((data / "pending-writes.json").c_str(), &before), 0);
    ASSERT_TRUE(retry());
    struct stat after {};
    ASSERT_EQ(::stat((data / "pending-writes.json").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced whole by the atomic write
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(WaitingWrites, NothingToAddOrRetryTouchesNoFile) {
    // With no list on disk, both calls succeed and create none; a missing file counts as an empty
    // list.
    ASSERT_TRUE(add_pending_writes({}));
    auto report = retry();
    ASSERT_TRUE(report);
    EXPECT_FALSE(fs::exists(data / "pending-writes.json"));
}

// Every sync stages a fresh copy of a font it cannot install; if the waiting write cannot be
// recorded, nothing would ever move or delete that copy.
TEST_F(WaitingWrites, AWriteThatCannotBeRecordedTakesItsStagedFileAlong) {
    auto write = waiting_install("a.ttf", "new");
    auto staged = std::get<ReplaceOperation>(write.operation).staged;
    write_file(data / "pending-writes.json", "not json");
    // The existing list cannot be parsed, so adding fails. It must also leave that file as it was,
    // since writing a new list would discard whatever it held.
    EXPECT_FALSE(add_pending_writes({write}));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(file_text(data / "pending-writes.json"), "not json");

    // A save that fails: the data folder's place is taken by a file.
    auto blocked = waiting_install("c.ttf", "new");
    auto blocked_staged = std::get<ReplaceOperation>(blocked.operation).staged;
    write_file(dir.path() / "taken", "x");
    // Points the data folder below a regular file, where no directory can be created. It overrides
    // the fixture's variable for the rest of the test.
    test::ScopedEnv taken{"ZVN_DESKTOP_DATA_DIR", (dir.path() / "taken" / "data").string()};
    EXPECT_FALSE(add_pending_writes({blocked}));
    EXPECT_FALSE(fs::exists(blocked_staged));
}

// The waiting writes of a file that cannot be read are neither dropped nor replaced.
TEST_F(WaitingWrites, UnreadableFileIsNeitherRetriedNorOverwritten) {
    // Valid JSON with an entry that lacks a required field: one bad entry makes the whole list
    // unreadable instead of being skipped.
    write_file(data / "pending-writes.json", "[{\"adapter\": \"fonts\"}]");
    test::LogCapture log;
    auto report = retry();
    ASSERT_FALSE(report);
    EXPECT_NE(report.error().find("missing field `operation`"), std::string::npos) << report.error();
    EXPECT_FALSE(retry());
    // Two passes failed but only one warning appears, so repeated passes over the same broken file
    // do not fill the log.
    EXPECT_EQ(log.count("WARN  zvn_desktop_lib::deferred Could not read"), 1u);
    EXPECT_EQ(file_text(data / "pending-writes.json"), "[{\"adapter\": \"fonts\"}]");
}

}  // namespace
}  // namespace zvn
