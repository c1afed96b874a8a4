// The install and removal phase of a sync run, and one whole cycle of the font pass.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "deferred/replace.h"
#include "fonts/font_description.h"
#include "fonts/font_scan.h"
#include "fonts/fonts_adapter.h"
#include "support/font_pass_fixture.h"
#include "support/killed_child.h"

namespace zvn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks how a sync run turns the difference between catalog and computer into downloads, placed
// files, records and removals. Each test fills the fake catalog and the font folders, calls
// `run()`, and compares the outcome with the files on disk, the managed list, the fake registry
// and the last check-in. New fonts are staged, then recorded, then moved into place, and removals
// come after the installs. Several tests break one of these steps by a held file, a failed save, a
// failed move or a killed process. Requests, progress and registry events pile up over runs, so
// tests with several runs clear or compare them.
constexpr char const* CheckIn = "/api/sync/v1/devices/check-in";

// Uses the bytes of real DejaVu fonts, which the folder scan can recognise as fonts, unlike the
// short texts that some download tests serve.
struct Installs : test::FontPassFixture {
    std::string const serif = test::dejavu("DejaVuSerif.ttf");
    std::string const mono = test::dejavu("DejaVuSansMono.ttf");

    nlohmann::json last_check_in() {
        auto const check_ins = requests_to("POST", CheckIn);
        // With no check-in this gives a null value, and looking up a key in it gives null again,
        // so a caller's comparison fails instead of the parser throwing.
        return check_ins.empty() ? nlohmann::json{} : nlohmann::json::parse(check_ins.back().body);
    }
    // Directory order is unspecified, hence the sort. Staged files are listed too, so comparing
    // with an exact list of names also proves that nothing staged was left. The folder must exist,
    // or the iterator throws.
    std::vector<std::string> file_names() const {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(folder("fonts"))) names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }
    // Builds the install context from the fixture's folders and fakes, for tests that finish a
    // waiting write without a sync run.
    FontInstallContext context() { return FontInstallContext{folder("fonts"), {folder("system fonts")}, font_registry, font_files}; }
};

TEST_F(Installs, InstallsWhatIsMissingHereAndLeavesFontsThatArePresent) {
    auto const own = put_font("MyMono.ttf", mono);
    change_config([&](AppConfig& c) {
        // An old install failure of the catalog's Mono.ttf, there to be cleared although this run
        // downloads nothing for that font.
        c.recentFontErrors.push_back(FontError{FontOperation::Install, "Mono.ttf", "old problem", clock.now_utc()});
    });
    // MyMono.ttf and Mono.ttf differ in name but share a hash, and the hash decides that a font is
    // present.
    fonts.add("Mono.ttf", mono);  // the same bytes as the user's own file
    auto const serif_font = fonts.add("Serif.ttf", serif);

    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 1u);
    // The slash at the end of the prefix keeps the catalog request itself out of the result.
    auto const downloads = requests_to("GET", "/api/sync/v1/fonts/");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].path, "/api/sync/v1/fonts/" + serif_font.id + "/download");
    // The download is handed on to a storage address, which must not be sent the device's
    // credential.
    EXPECT_EQ(requests_to("GET", "/storage/")[0].header("Authorization"), std::nullopt);

    EXPECT_EQ(file_names(), (std::vector<std::string>{"MyMono.ttf", "Serif.ttf"}));
    EXPECT_EQ(test::read_bytes(folder("fonts") / "Serif.ttf"), serif);
    EXPECT_EQ(font_registry.registered, std::vector<fs::path>{folder("fonts") / "Serif.ttf"});
    auto const list = managed();
    // The user's own file gets no record. A record would let a later run delete it once the font
    // left the catalog.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(to_string(list[0].fontId), serif_font.id);
    EXPECT_EQ(list[0].path, (folder("fonts") / "Serif.ttf").string());
    EXPECT_EQ(list[0].installedAt, clock.now_utc());

    // The present font's install success cleared its old problem.
    EXPECT_TRUE(config().recentFontErrors.empty());
    auto const installed = last_check_in()["installedHashes"];
    EXPECT_EQ(std::set<std::string>(installed.begin(), installed.end()), (std::set<std::string>{own, serif_font.sha256}));
    // The total of 1 counts the missing font alone. No removing step is reported when there is
    // nothing to remove.
    EXPECT_EQ(progress, (std::vector<std::string>{"scanning 0/0", "checking 0/0", "downloading 0/1", "finishing 0/0"}));
}

TEST_F(Installs, BytesThatFailTheirCheckTouchNothingAndAreReportedAtCheckIn) {
    auto const font = fonts.add("Serif.ttf", serif);
    auto tampered = serif;
    // Flipping one bit keeps the length the same, so a size check would pass and the hash has to
    // catch it.
    tampered[100] ^= 1;
    service.on("GET", "/storage/fonts/*", test::Reply::bytes(200, tampered, "font/ttf"));
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // The same font counts as both failed and skipped.
    EXPECT_EQ(outcome->failed, 1u);
    EXPECT_EQ(outcome->skipped, 1u);
    // The folder may be absent or empty; either shows that no bad or staged bytes were left.
    EXPECT_FALSE(fs::exists(folder("fonts")) && !fs::is_empty(folder("fonts")));
    EXPECT_TRUE(font_registry.registered.empty());
    std::string const message = "Serif.ttf failed integrity verification.";
    EXPECT_EQ(last_check_in()["fontResults"],
              nlohmann::json::parse(R"([{"message":")" + message + R"(","sha256":")" + font.sha256 + R"(","state":"error"}])"));
    EXPECT_EQ(config().lastError, "Serif.ttf: " + message);
    EXPECT_TRUE(managed().empty());
}

TEST_F(Installs, ANameASystemFontUsesIsLeftToTheSystemFont) {
    // The system file lies in a subfolder and its name differs from the catalog's in case, so the
    // match has to search below the folder and ignore case.
    test::write_bytes(folder("system fonts") / "truetype" / "DejaVuSerif.ttf", serif);
    // The variant has other bytes than the system font, so the name is the sole reason to leave it
    // alone. That is neither a download nor a failure.
    fonts.add("dejavuserif.TTF", test::variant(serif, 7));
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 0u);
    EXPECT_EQ(outcome->failed, 0u);
    EXPECT_TRUE(requests_to("GET", "/api/sync/v1/fonts/").empty());
    EXPECT_TRUE(config().recentFontErrors.empty());
}

TEST_F(Installs, ANameTakenByOtherBytesGivesTheSecondNameAndAStaleSecondCopyIsReplaced) {
    put_font("Serif.ttf", mono);  // the user's own file under the catalog font's name
    auto const font = fonts.add("Serif.ttf", serif);
    // The second name puts the first eight hex digits of the hash before the extension: a hash
    // starting 1a2b3c4d gives Serif.zvn-1a2b3c4d.ttf. A file of that name with other bytes is
    // taken for a bad copy of this font and replaced, while a file under the plain name is kept.
    auto const second = "Serif.zvn-" + font.sha256.substr(0, 8) + ".ttf";
    test::write_bytes(folder("fonts") / second, "a damaged older copy");
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 1u);
    EXPECT_EQ(test::read_bytes(folder("fonts") / "Serif.ttf"), mono);
    EXPECT_EQ(test::read_bytes(folder("fonts") / second), serif);
    EXPECT_EQ(managed().at(0).path, (folder("fonts") / second).string());
}

TEST_F(Installs, ManagedFontsThatLeftTheCatalogAreRemovedAndAFileGoneByHandStillLeavesTheList) {
    auto const a = fonts.add("Serif.ttf", serif);
    auto const b = fonts.add("Mono.ttf", mono);
    ASSERT_TRUE(run().has_value());
    ASSERT_EQ(managed().size(), 2u);

    fonts.remove(a.sha256);
    // Progress adds up over runs, and the comparison below is about the second run alone.
    progress.clear();
    auto const second = run();
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->removed, 1u);
    EXPECT_FALSE(fs::exists(folder("fonts") / "Serif.ttf"));
    // A removed font must also leave the registry.
    EXPECT_EQ(font_registry.unregistered, std::vector<fs::path>{folder("fonts") / "Serif.ttf"});
    ASSERT_EQ(managed().size(), 1u);
    EXPECT_EQ(managed()[0].sha256, b.sha256);
    EXPECT_EQ(progress, (std::vector<std::string>{"scanning 0/0", "checking 0/0", "removing 0/1", "finishing 0/0"}));

    fs::remove(folder("fonts") / "Mono.ttf");
    // An empty catalog that is complete is a valid answer and allows removals, unlike one that
    // breaks off.
    fonts.remove(b.sha256);  // the catalog is now complete and empty
    auto const third = run();
    ASSERT_TRUE(third.has_value()) << third.error().message;
    EXPECT_EQ(third->removed, 0u);  // nothing was there to delete
    // The record goes although no file was deleted; otherwise it would stay in the list for good.
    EXPECT_TRUE(managed().empty());
}

TEST_F(Installs, ARemovalDeletesOnlyTheInstalledFontAndNeverAFileAnotherEntryHolds) {
    auto const leaving = fonts.add("Serif.ttf", serif);
    auto const kept = fonts.add("Mono.ttf", mono);
    ASSERT_TRUE(run().has_value());

    // The user put a font of their own under the managed name of a font that then leaves.
    auto const own = test::dejavu("DejaVuSans.ttf");
    // The record for Mono.ttf still points at this path, but the bytes no longer match its hash.
    // Removing by path alone would delete the user's font.
    test::write_bytes(folder("fonts") / "Mono.ttf", own);
    fonts.remove(kept.sha256);
    auto const first = run();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->removed, 0u);
    EXPECT_EQ(test::read_bytes(folder("fonts") / "Mono.ttf"), own);
    EXPECT_TRUE(font_registry.unregistered.empty());
    // The entry is dropped even though the file stays, which leaves Serif.ttf as the one managed
    // font.
    ASSERT_EQ(managed().size(), 1u);

    // The managed file was deleted by hand, and the run that removes its entry installs another
    // catalog font under the name that came free.
    fs::remove(folder("fonts") / "Serif.ttf");
    fonts.remove(leaving.sha256);
    // Installs come before removals, so the new Serif.ttf is already in place when the old entry
    // with the same path is dealt with. That step must drop the entry and spare the file.
    auto const arriving = fonts.add("Serif.ttf", test::variant(serif, 3));
    auto const second = run();
    ASSERT_TRUE(second.has_value()) << second.error().message;
    EXPECT_EQ(second->installed, 1u);
    EXPECT_EQ(test::read_bytes(folder("fonts") / "Serif.ttf"), test::variant(serif, 3));
    ASSERT_EQ(managed().size(), 1u);
    EXPECT_EQ(managed()[0].sha256, arriving.sha256);
}

TEST_F(Installs, AFontFileHeldOpenWaitsAndIsFinishedByTheRetryOfWaitingWrites) {
    // The user's file takes the plain name, which forces the font to the second name, where the
    // held copy lies.
    put_font("Serif.ttf", mono);
    auto const font = fonts.add("Serif.ttf", serif);
    auto const second = folder("fonts") / ("Serif.zvn-" + font.sha256.substr(0, 8) + ".ttf");
    test::write_bytes(second, "an older copy that a program holds open");
    // Makes the fake file operations treat this path as open in another program.
    font_files.in_use.insert(second);

    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->waiting, 1u);
    EXPECT_EQ(outcome->installed, 0u);
    // No record is written for a waiting font, since its new bytes are not in place yet.
    EXPECT_TRUE(managed().empty());
    auto const waiting = load_pending_writes();
    ASSERT_TRUE(waiting.has_value());
    ASSERT_EQ(waiting->size(), 1u);
    EXPECT_EQ((*waiting)[0].adapter, "fonts");
    EXPECT_EQ(pending_write_target((*waiting)[0]), second);

    // The program closes the file; the retry moves the new bytes in, registers and records them.
    font_files.in_use.clear();
    auto const fonts_context = context();
    auto const adapter = make_fonts_adapter(fonts_context, clock);
    // The lookup gives the adapter for "fonts" and null for other kinds. The adapter does what the
    // run could not: it registers the placed font and adds its record.
    auto const retried = retry_pending_writes(
        clock.now_utc() + 5s, {}, [&](std::string_view kind) { return kind == "fonts" ? adapter.get() : nullptr; },
        font_files);
    ASSERT_TRUE(retried.has_value()) << retried.error();
    EXPECT_EQ(retried->finished.size(), 1u);
    EXPECT_EQ(test::read_bytes(second), serif);
    EXPECT_EQ(font_registry.registered, std::vector<fs::path>{second});
    ASSERT_EQ(managed().size(), 1u);
    EXPECT_EQ(to_string(managed()[0].fontId), font.id);

    // A managed font held open while it leaves the catalog waits the same way.
    fonts.remove(font.sha256);
    font_files.in_use.insert(second);
    auto const removal = run();
    ASSERT_TRUE(removal.has_value()) << removal.error().message;
    EXPECT_EQ(removal->waiting, 1u);
    EXPECT_TRUE(fs::exists(second));
    // The record must stay as long as the file does, or no later run would know that the file is
    // the program's to remove.
    EXPECT_EQ(managed().size(), 1u);
}

TEST_F(Installs, ARunEndedByAFailedSaveOfTheRecordsPlacesNoneOfTheirFontsAndLeavesNothingStaged) {
    put_font("Serif.ttf", mono);
    auto const held = fonts.add("Serif.ttf", serif);
    auto const second = folder("fonts") / ("Serif.zvn-" + held.sha256.substr(0, 8) + ".ttf");
    test::write_bytes(second, "an older copy that a program holds open");
    font_files.in_use.insert(second);
    auto const next = fonts.add("Mono.ttf", test::dejavu("DejaVuSans.ttf"));
    // A folder in the place of managed-fonts.json makes the save after the next install fail.
    fonts.on_download([&](std::string const& id) {
        // The folder appears during the second font's download, after the run has begun and the
        // first font has been found held. A file cannot be written or renamed over a folder, so
        // the save fails.
        if (id == next.id) fs::create_directories(folder("data") / "managed-fonts.json" / "in the way");
    });

    auto const outcome = run();
    ASSERT_FALSE(outcome.has_value());
    auto const manifest_file = folder("data") / "managed-fonts.json";
    // Only the start is compared, because the rest is the system's own error text.
    EXPECT_TRUE(outcome.error().message.starts_with("Could not write " + manifest_file.string() + ": "))
        << outcome.error().message;
    // Mono.ttf never came without its record: nothing would ever have removed it.
    EXPECT_EQ(file_names(), (std::vector<std::string>{"Serif.ttf", second.filename().string()}));
    EXPECT_TRUE(font_registry.registered.empty());
    EXPECT_EQ(test::read_bytes(second), "an older copy that a program holds open");
    auto const waiting = load_pending_writes();
    ASSERT_TRUE(waiting.has_value());
    // The held font's wait is dropped as well, so no later retry can place a font from the run
    // that failed.
    EXPECT_TRUE(waiting->empty());
}

// A move into place that fails costs the font its record, saved again, and leaves nothing staged;
// the next run installs it.
TEST_F(Installs, AFontThatCannotBeMovedIntoPlaceLosesItsRecordAndComesWithTheNextRun) {
    using Op = test::FakeFileOps::Op;
    auto const a = fonts.add("A.ttf", test::variant(serif, 1));
    auto const b = fonts.add("B.ttf", test::variant(serif, 2));
    auto const c = fonts.add("C.ttf", test::variant(serif, 3));
    int moves = 0;
    font_files.before_call = [&](Op op) {
        if (op != Op::Rename && op != Op::RenameNoReplace) return;
        // Moves follow catalog order, A, B, C, so the second is B's. Clearing at the other moves
        // lifts the failure again before C's.
        if (++moves == 2) {
            font_files.fail(op, EIO);
        } else {
            font_files.clear();
        }
    };
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 2u);
    EXPECT_EQ(outcome->failed, 1u);
    // The run itself still succeeds: a failed move is charged to its font, and C is placed after
    // it.
    EXPECT_TRUE(config().lastError->starts_with("B.ttf: Could not replace ")) << *config().lastError;
    EXPECT_EQ(file_names(), (std::vector<std::string>{"A.ttf", "C.ttf"}));
    std::set<std::string> recorded;
    for (auto const& font : managed()) recorded.insert(font.sha256);
    // All three were recorded before the moves, so B's record had to be taken back out.
    EXPECT_EQ(recorded, (std::set<std::string>{a.sha256, c.sha256}));

    font_files.before_call = nullptr;
    font_files.clear();
    auto const next = run();
    ASSERT_TRUE(next.has_value()) << next.error().message;
    EXPECT_EQ(next->installed, 1u);
    EXPECT_EQ(file_names(), (std::vector<std::string>{"A.ttf", "B.ttf", "C.ttf"}));
    // A and C keep their records, and B's new one is added at the end of the list.
    EXPECT_EQ(managed().back().sha256, b.sha256);
    EXPECT_TRUE(config().recentFontErrors.empty());
}

// The name was free when the font was staged; a font of the user's that appears under it before
// the move stays as it is, and the catalog font takes the second name.
TEST_F(Installs, AFileThatAppearsUnderTheFontsNameBeforeTheMoveIsKept) {
    using Op = test::FakeFileOps::Op;
    auto const font = fonts.add("Serif.ttf", serif);
    auto const users = folder("fonts") / "Serif.ttf";
    // Runs just before the move, when the name has already been chosen. A move that replaces its
    // target would destroy the user's bytes, so the move has to fail on an existing file and fall
    // back to the second name.
    font_files.before_call = [&](Op op) {
        if ((op == Op::Rename || op == Op::RenameNoReplace) && !fs::exists(users)) test::write_bytes(users, mono);
    };
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 1u);
    EXPECT_EQ(outcome->failed, 0u);
    auto const second = "Serif.zvn-" + font.sha256.substr(0, 8) + ".ttf";
    EXPECT_EQ(file_names(), (std::vector<std::string>{"Serif.ttf", second}));
    EXPECT_EQ(test::read_bytes(users), mono);
    EXPECT_EQ(test::read_bytes(folder("fonts") / second), serif);
    ASSERT_EQ(managed().size(), 1u);
    EXPECT_EQ(managed()[0].path, (folder("fonts") / second).string());
}

// Runs a font sync in a process of its own that kills itself at `point` ("stage": after the
// `count`-th font is staged; "place": before the font after the `count`-th is moved into place);
// true when it died so.
bool run_killed_at(char const* point, int count) {
    auto const n = std::to_string(count);
    // The sync dies in a child process, so the test lives on to read the folders and records it
    // left.
    return test::ran_until_killed({ZVN_FONT_RUN_DRIVER, "device-token-1", point, n.c_str()});
}

// A sync killed anywhere in its installs leaves no font of the program's without its record, and
// the next run ends with every catalog font in place once, recorded, nothing staged left, no
// failure shown and no font that was in place fetched again.
TEST_F(Installs, ASyncKilledAmidItsInstallsLeavesEveryFontRecordedAndTheNextRunCompletesThem) {
    std::vector<test::CatalogFont> added;
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i) {
        names.push_back("Font" + std::to_string(i) + ".ttf");
        // Each font gets its own variant, as equal bytes would count as one font already present.
        added.push_back(fonts.add(names.back(), test::variant(serif, i)));
    }
    struct Case {
        char const* point;
        int count;
    };
    // Staged but not yet recorded; recorded but none moved; half of them moved.
    for (auto const& c : {Case{"stage", 2}, Case{"place", 0}, Case{"place", 2}}) {
        SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.count));
        // Each case starts with no fonts and no records. After the finished run of the case
        // before, there would be nothing to install and the kill point would never be reached.
        fs::remove_all(folder("fonts"));
        fs::remove(folder("data") / "managed-fonts.json");
        ASSERT_TRUE(run_killed_at(c.point, c.count));

        std::size_t staged = 0;
        std::set<std::string> recorded_paths;
        for (auto const& font : managed()) recorded_paths.insert(font.path);
        for (auto const& entry : fs::directory_iterator(folder("fonts"))) {
            // A leftover staged file may lack a record, as the next run clears it away. A file
            // under its final name may not.
            if (is_staged_file_name(entry.path().filename().string())) {
                ++staged;
                continue;
            }
            EXPECT_TRUE(recorded_paths.contains(entry.path().string())) << entry.path() << " without its record";
        }
        EXPECT_GT(staged, 0u);
        // The listing includes staged files. For "place" with 2, it holds four files, two of them
        // staged, so two are in place.
        std::size_t const in_place = file_names().size() - staged;
        // Records are saved once all fonts are staged and before the first move, so a kill at
        // "place" finds four records but fewer files. At "stage" they may not exist yet.
        if (std::string(c.point) == "place") {
            EXPECT_GT(managed().size(), in_place) << "records ahead of their files";
        }

        // Drops what the killed run asked for, so the downloads counted below belong to the next
        // run.
        service.clear_requests();
        font_events.clear();
        auto const next = run();
        ASSERT_TRUE(next.has_value()) << next.error().message;
        EXPECT_EQ(next->failed, 0u);
        // Fonts recorded but not in place count as missing: four are installed after "stage" and
        // after "place" with 0, two after "place" with 2.
        EXPECT_EQ(next->installed, added.size() - in_place);
        EXPECT_EQ(requests_to("GET", "/storage/").size(), added.size() - in_place) << "a font in place fetched again";
        EXPECT_EQ(file_names(), names);
        auto const list = managed();
        // Fonts installed again must not gain a second record beside the one left by the killed
        // run.
        ASSERT_EQ(list.size(), added.size());
        std::set<std::string> hashes;
        for (auto const& font : list) {
            hashes.insert(font.sha256);
            EXPECT_EQ(sha256_of(test::read_bytes(font.path)), font.sha256) << font.path;
        }
        EXPECT_EQ(hashes.size(), added.size());
        EXPECT_TRUE(config().recentFontErrors.empty());
        for (auto const& status : font_statuses()) EXPECT_EQ(status.find("failed"), std::string::npos) << status;
    }
}

TEST_F(Installs, DownloadFailures) {
    // A font of zero bytes fails the size check before any download, so its id must not turn up in
    // a request.
    auto const empty = fonts.add("Empty.ttf", "");
    auto const refused = fonts.add("Refused.ttf", "refused bytes");
    auto const ok = fonts.add("Ok.ttf", serif);
    // The storage address refuses this font, not the sync service. It counts as this font's
    // failure and the run goes on to Ok.ttf.
    service.on("GET", "/storage/fonts/" + refused.id, test::Reply::json(401, R"({"error":"Signature expired."})"));
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 1u);
    EXPECT_EQ(outcome->failed, 2u);
    for (auto const& r : requests_to("GET", "/api/sync/v1/fonts/")) EXPECT_EQ(r.path.find(empty.id), std::string::npos);
    std::map<std::string, std::string> messages;
    for (auto const& e : config().recentFontErrors) messages[e.fileName] = e.message;
    EXPECT_EQ(messages["Empty.ttf"], "Remote font exceeds the supported size limit of 50 MB.");
    EXPECT_TRUE(messages["Refused.ttf"].starts_with("Zelvane returned 401")) << messages["Refused.ttf"];
    EXPECT_EQ(config().deviceId, device_id);  // a handed-out address refusing is no rejected credential
    EXPECT_EQ(managed().at(0).sha256, ok.sha256);
}

TEST_F(Installs, AThirdTransientDownloadFailureEndsTheRunEvenWithASuccessBetween) {
    std::vector<test::CatalogFont> added;
    for (auto const& name : {"A.ttf", "B.ttf", "C.ttf", "D.ttf", "E.ttf"})
        added.push_back(fonts.add(name, std::string(name) + " bytes"));
    // A, B and D fail while C succeeds. The count runs over the whole run and is not reset by C,
    // so D is the third failure and E is not reached.
    for (auto i : {0, 1, 3, 4}) service.on("GET", "/storage/fonts/" + added[i].id, test::Reply::dropped());
    auto const outcome = run();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().origin, ErrorOrigin::transient);
    EXPECT_TRUE(requests_to("GET", "/storage/fonts/" + added[4].id).empty());  // E was never tried
    EXPECT_TRUE(requests_to("POST", CheckIn).empty());
    EXPECT_EQ(config().recentFontErrors.size(), 3u);  // the outcomes were flushed before the run ended
    EXPECT_EQ(managed().size(), 1u);                   // C stays installed

    // The service's own 401 ends the run at once and disconnects the computer.
    service.on("GET", "/api/sync/v1/fonts/*", test::Reply::json(401, R"({"error":"Unauthorized"})"));
    ASSERT_FALSE(run().has_value());
    EXPECT_EQ(config().deviceId, std::nullopt);
}

TEST_F(Installs, LoadsTheInstallContextOnlyForChangesAndAnnouncesThemOncePerRun) {
    std::size_t contexts = 0;
    // The capture copies the old function before the assignment replaces it. Calling
    // `engines.font_context` inside the lambda would make it call itself without end.
    engines.font_context = [this, &contexts, source = engines.font_context] {
        ++contexts;
        return source();
    };
    put_font("MyMono.ttf", mono);
    fonts.add("Mono.ttf", mono);  // already here
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(contexts, 0u);  // nothing to install or remove: the font configuration is not needed
    EXPECT_EQ(font_registry.announcements, 0u);

    auto const leaving = fonts.add("Serif.ttf", serif);
    ASSERT_TRUE(run().has_value());
    fonts.remove(leaving.sha256);
    for (auto const* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif-Bold.ttf"})
        fonts.add(name, test::dejavu(name));
    // Leaves out the announcement of the Serif.ttf install. `contexts` is not reset, so its 2
    // below is one load for that run and one for the next.
    font_registry.announcements = 0;
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 3u);
    EXPECT_EQ(outcome->removed, 1u);
    EXPECT_EQ(contexts, 2u);
    EXPECT_EQ(font_registry.announcements, 1u);  // one rescan for the run's four changes
}

TEST_F(Installs, WalksTheFontFolderOnceAndAgainOnlyAfterItChanged) {
    auto const own = put_font("MyMono.ttf", mono);
    fonts.add("Mono.ttf", mono);
    auto walks = font_folder_walks();
    ASSERT_TRUE(run().has_value());
    // The walk counter keeps running, so the test compares it with the value taken before the run.
    EXPECT_EQ(font_folder_walks(), walks + 1);  // uploads, plan and check-in from one walk

    // The check-in after an install reports the folder as the install left it.
    auto const serif_font = fonts.add("Serif.ttf", serif);
    walks = font_folder_walks();
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 1u);
    // One walk at the start and one after the install, because the first listing no longer matches
    // the folder.
    EXPECT_EQ(font_folder_walks(), walks + 2);
    auto const installed = last_check_in()["installedHashes"];
    EXPECT_EQ(std::set<std::string>(installed.begin(), installed.end()), (std::set<std::string>{own, serif_font.sha256}));
}

TEST_F(Installs, TheCheckInAfterTheInstallsReadsNoFontTheRunWrote) {
    auto const serif_font = fonts.add("Serif.ttf", serif);
    auto const mono_font = fonts.add("Mono.ttf", mono);
    // Where file times move once a tick, a rename in the write's tick would make the walk read
    // the font again, as it must when the times cannot tell.
    font_files.before_call = [](test::FakeFileOps::Op op) {
        if (op == test::FakeFileOps::Op::Rename) test::wait_for_the_next_file_time_tick();
    };
    // The folder is empty at the start, so any read counted after this would be of a font the run
    // wrote.
    auto const reads = font_file_reads();
    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(outcome->installed, 2u);
    EXPECT_EQ(font_file_reads(), reads) << "the walk after the installs knows the bytes they wrote";
    auto const installed = last_check_in()["installedHashes"];
    EXPECT_EQ(std::set<std::string>(installed.begin(), installed.end()),
              (std::set<std::string>{serif_font.sha256, mono_font.sha256}));
}

TEST_F(Installs, OneCycleUploadsInstallsRemovesAndChecksIn) {
    auto const own = put_font("MyMono.ttf", mono);
    auto const leaving = fonts.add("Leaving.ttf", test::variant(serif, 1));
    ASSERT_TRUE(run().has_value());  // installs Leaving.ttf
    fonts.remove(leaving.sha256);
    auto const arriving = fonts.add("Arriving.ttf", serif);
    // Selects the user's font for upload by its hash; it is not in the catalog yet.
    change_config([&](AppConfig& c) { c.selectedLocalFontHashes = {own}; });
    progress.clear();
    service.clear_requests();

    auto const outcome = run();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    // Leaving.ttf is in the folder as well, but as a managed font it is not counted among the
    // scanned ones.
    EXPECT_EQ(outcome->scanned, 1u);
    EXPECT_EQ(outcome->uploaded, 1u);
    EXPECT_EQ(outcome->installed, 1u);
    EXPECT_EQ(outcome->removed, 1u);
    // The upload comes before the catalog is read, so that the catalog already holds the uploaded
    // font. Installs come before removals.
    EXPECT_EQ(progress, (std::vector<std::string>{"scanning 0/0", "uploading 0/1", "checking 0/0", "downloading 0/1",
                                                  "removing 0/1", "finishing 0/0"}));
    EXPECT_EQ(fonts.uploads().at(own), mono);
    EXPECT_EQ(file_names(), (std::vector<std::string>{"Arriving.ttf", "MyMono.ttf"}));
    auto const installed = last_check_in()["installedHashes"];
    EXPECT_EQ(std::set<std::string>(installed.begin(), installed.end()), (std::set<std::string>{own, arriving.sha256}));
    auto const stored = config();
    EXPECT_EQ(stored.remoteFontHashes, (std::set<std::string>{own, arriving.sha256}));
    // An uploaded font leaves the selection, so the next run does not upload it again.
    EXPECT_TRUE(stored.selectedLocalFontHashes.empty());
    EXPECT_EQ(stored.lastError, std::nullopt);
    EXPECT_TRUE(stored.lastSyncAt.has_value());
}

}  // namespace
}  // namespace zvn
