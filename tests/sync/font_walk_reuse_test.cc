// Whole sync cycles with the file-watcher thread running as in the program: an automatic run
// reuses the last walk of the user font folder while the watcher proves it unchanged, and sees
// every change a walk would.

#include <algorithm>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fonts/font_scan.h"
#include "support/font_pass_fixture.h"
#include "support/watcher_thread.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

struct FontWalkReuse : test::FontPassFixture {
    void SetUp() override {
        change_config([](AppConfig& c) { c.syncAllFonts = false; });  // no uploads: the walk is the subject
        fs::create_directories(folder("fonts"));
        own_mono = put_font("Mono.ttf", mono);
        watcher.emplace(services(), folder("barrier"));
        ASSERT_TRUE(watcher->ready());
    }

    // The installed hashes the cycle's check-in reported, and how many walks it made.
    struct Cycle {
        std::set<std::string> installed;
        std::uint64_t walks = 0;
        std::uint64_t scanned = 0;
    };
    Cycle cycle(SyncTrigger trigger = SyncTrigger::Auto) {
        auto const walks = font_folder_walks();
        auto const outcome = run(trigger);
        EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
        auto const check_ins = requests_to("POST", "/api/sync/v1/devices/check-in");
        EXPECT_FALSE(check_ins.empty());
        if (check_ins.empty() || !outcome) return {};
        auto const hashes = nlohmann::json::parse(check_ins.back().body)["installedHashes"];
        return Cycle{{hashes.begin(), hashes.end()}, font_folder_walks() - walks, outcome->scanned};
    }

    std::string const mono = test::dejavu("DejaVuSansMono.ttf");
    std::string const serif = test::dejavu("DejaVuSerif.ttf");
    std::string own_mono;
    std::optional<test::WatcherThread> watcher;  // started once the font folder exists
};

TEST_F(FontWalkReuse, AnAutomaticRunReusesTheWalkUntilTheFolderChangesAndSyncNowAlwaysWalks) {
    auto const first = cycle();
    EXPECT_EQ(first.walks, 1u);
    EXPECT_EQ(first.installed, std::set<std::string>{own_mono});
    auto const again = cycle();
    EXPECT_EQ(again.walks, 0u);
    EXPECT_EQ(again.installed, first.installed);

    EXPECT_EQ(cycle(SyncTrigger::Manual).walks, 1u);
    EXPECT_EQ(cycle(SyncTrigger::Tray).walks, 1u);
    EXPECT_EQ(cycle().walks, 0u);  // the user's walk serves the next automatic run

    // Saved just before the cycle, in a new subfolder: seen at once.
    auto const own_serif = put_font("New/Serif.ttf", serif);
    auto const changed = cycle();
    EXPECT_EQ(changed.walks, 1u);
    EXPECT_EQ(changed.installed, (std::set<std::string>{own_mono, own_serif}));
    EXPECT_EQ(cycle().walks, 0u);
}

TEST_F(FontWalkReuse, ThePagesListComesFromTheWalkTheSyncKept) {
    (void)cycle();
    auto const walks = font_folder_walks();
    auto const kept = kept_local_fonts();
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(font_folder_walks(), walks) << "the page's list walked the folder again";
    auto const walked = scan_local_fonts(false);
    ASSERT_TRUE(walked) << walked.error();
    EXPECT_EQ(*kept, *walked);
    ASSERT_EQ(kept->size(), 1u);

    // A font saved since: the list walks and shows it, and that walk serves the next run.
    put_font("Serif.ttf", serif);
    auto const changed = kept_local_fonts();
    ASSERT_TRUE(changed) << changed.error();
    ASSERT_EQ(changed->size(), 2u);
    EXPECT_TRUE(std::ranges::any_of(*changed, [](LocalFont const& font) { return font.fileName == "Serif.ttf"; }));
    EXPECT_EQ(cycle().walks, 0u);
}

TEST_F(FontWalkReuse, ALinkedFontIsReadAgainAndItsTargetsChangeWalksTheFolder) {
    auto const target = folder("elsewhere") / "Linked.ttf";
    test::write_bytes(target, serif);
    fs::create_symlink(target, folder("fonts") / "Linked.ttf");
    auto const first = cycle();
    EXPECT_EQ(first.installed, (std::set<std::string>{own_mono, sha256_of(serif)}));
    EXPECT_EQ(cycle().walks, 0u);

    // Changed where the watcher does not look.
    auto const changed_bytes = test::variant(serif, 7);
    test::write_bytes(target, changed_bytes);
    auto const changed = cycle();
    EXPECT_EQ(changed.walks, 1u);
    EXPECT_EQ(changed.installed, (std::set<std::string>{own_mono, sha256_of(changed_bytes)}));
}

TEST_F(FontWalkReuse, AReusedWalkTakesTheManagedFontsOfNowAndARunThatInstallsWalksAgain) {
    auto const own = test::variant(mono, 3);
    put_font("Own.otf", own);
    auto const in_catalog = fonts.add("Own.otf", own);  // present here already: nothing to install
    EXPECT_EQ(cycle().scanned, 2u);
    // Listed as managed behind the walk's back (the manifest is not in the watched folder).
    auto const id = parse_uuid(in_catalog.id);
    ASSERT_TRUE(id.has_value());
    ManagedFont listed{*id, in_catalog.sha256, "Own.otf", (folder("fonts") / "Own.otf").string(), own.size(), {}};
    ASSERT_TRUE(save_managed_fonts(ManagedManifest{{listed}}).has_value());
    auto const reused = cycle();
    EXPECT_EQ(reused.walks, 0u);
    EXPECT_EQ(reused.scanned, 1u);  // the user's own fonts only

    auto const catalog_serif = fonts.add("Serif.ttf", serif);
    auto const installing = cycle();
    EXPECT_EQ(installing.walks, 1u);  // the start's walk was reused; the check-in's was not
    EXPECT_TRUE(installing.installed.contains(catalog_serif.sha256));
    EXPECT_EQ(cycle().walks, 0u);
}

TEST_F(FontWalkReuse, AFontWrittenThroughANameMadeAfterTheWalkOutsideTheFolderIsSeen) {
    (void)cycle();
    EXPECT_EQ(cycle().walks, 0u);
    auto const other = folder("elsewhere") / "Mono.ttf";
    fs::create_directories(other.parent_path());
    // link() raises no event on the font folder's watch, and the write reports to the other folder.
    fs::create_hard_link(folder("fonts") / "Mono.ttf", other);
    auto const edited = test::variant(mono, 5);
    test::write_bytes(other, edited);  // truncated and written in place: the inode stays
    auto const changed = cycle();
    EXPECT_EQ(changed.walks, 1u);
    EXPECT_EQ(changed.installed, std::set<std::string>{sha256_of(edited)});
}

}  // namespace
}  // namespace zvn
