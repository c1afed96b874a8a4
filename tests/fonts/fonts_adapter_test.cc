/*
 * Checks how a font catalog is turned into a plan and how single changes are then applied to a
 * font folder and its manifest. The plan test passes plain lists; the apply tests use a temporary
 * folder, a fake registry that records calls and can refuse a font, and fake file operations that
 * can report a file as held open. A change goes into fonts_apply, which answers with a failure, a
 * removal or a waiting write. A waiting write is finished by fonts_complete_deferred, called
 * directly or reached through the pending-write list, and that step updates the registry and the
 * manifest.
 */
#include "fonts/fonts_adapter.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "config/config_store.h"
#include "deferred/replace.h"
#include "support/fake_file_ops.h"
#include "support/fake_font_registry.h"
#include "support/font_fixtures.h"
#include "support/manual_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// The character is repeated 32 times and parsed as a UUID without dashes, so it has to be a hex
// digit or .value() fails. Distinct characters give distinct ids.
RemoteFont remote(char id, std::string sha, std::string name, std::uint64_t size = 1) {
    auto uuid = parse_uuid(std::string(32, id)).value();
    return RemoteFont{uuid, std::move(sha), std::move(name), size};
}

// The hash is taken as given and sizeBytes stays 1 whatever the file holds. Tests that need an
// entry to match a real file use installed() instead.
ManagedFont managed(char id, std::string sha, fs::path const& path) {
    ManagedFont font;
    font.fontId = parse_uuid(std::string(32, id)).value();
    font.sha256 = std::move(sha);
    font.fileName = path.filename().string();
    font.path = path.string();
    font.sizeBytes = 1;
    return font;
}

// The entry of a font installed at `path` with exactly `bytes`.
ManagedFont installed(char id, fs::path const& path, std::string const& bytes) {
    auto font = managed(id, sha256_hex(bytes), path);
    // Replaces the 1 set by managed(), so that hash and size both agree with the bytes.
    font.sizeBytes = bytes.size();
    return font;
}

std::vector<std::string> names(std::vector<RemoteFont> const& fonts) {
    std::vector<std::string> out;
    for (auto const& font : fonts) out.push_back(font.fileName);
    return out;
}

TEST(FontPlan, SplitsTheCatalogIntoInstallPresentKeepAndRemove) {
    // The first list holds hashes and the last one lower-case file names. "here" is in the hash
    // list, so '1' is present. "arial.TTF" matches "arial.ttf" without regard to case, so '3' is
    // also counted as present instead of being installed. "new" is installed although a managed
    // entry has that hash, because the first list lacks it. That managed entry is kept since the
    // catalog still names its hash, while "gone" is in no catalog entry and is removed.
    auto const plan = plan_font_changes({"here"},
                                        {remote('1', "here", "Here.ttf"), remote('2', "new", "New.ttf"),
                                         remote('3', "clash", "arial.TTF"), remote('4', "new2", "Other Name")},
                                        {managed('5', "new", "/f/New.ttf"), managed('6', "gone", "/f/Gone.ttf")},
                                        {"arial.ttf"});
    EXPECT_EQ(names(plan.install), (std::vector<std::string>{"New.ttf", "Other Name"}));
    EXPECT_EQ(names(plan.present), (std::vector<std::string>{"Here.ttf", "arial.TTF"}));  // clashes go last
    ASSERT_EQ(plan.keep.size(), 1u);
    EXPECT_EQ(plan.keep[0].sha256, "new");
    ASSERT_EQ(plan.remove.size(), 1u);
    EXPECT_EQ(plan.remove[0].sha256, "gone");

    // An empty catalog is not treated as a special case: every managed font goes.
    auto const empty = plan_font_changes({}, {}, {managed('5', "a", "/f/a.ttf"), managed('6', "b", "/f/b.ttf")}, {});
    EXPECT_EQ(empty.remove.size(), 2u);
}

TEST(FontsAdapter, WatchesTheFontFolderForFontFiles) {
    // Set before the adapter is asked for its roots, so the expected folder is this one and not
    // the one of the user running the tests.
    test::ScopedEnv env{"ZVN_USER_FONT_DIR", "/tmp/zvn-fonts"};
    auto const& adapter = fonts_adapter();
    EXPECT_EQ(adapter.kind(), "fonts");
    EXPECT_EQ(adapter.watch_roots(), std::vector<fs::path>{"/tmp/zvn-fonts"});
    // No such files are created, so the name alone decides. The upper-case .TTC shows that letter
    // case does not matter.
    for (auto [name, handled] : {std::pair{"a.TTC", true}, {"b.otf", true}, {"c.fon", false}, {"d.woff2", false}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(adapter.handles_path(name), handled);
    }
}

// Members are built in the order they are declared, and the order matters: fonts and data_env need
// the path of root, and context needs fonts, registry and files. Destruction runs the other way,
// so the data folder variable is dealt with before the temporary folder goes.
struct Apply : ::testing::Test {
    test::TempDir root;
    fs::path fonts = root.path() / "fonts";
    test::ScopedEnv data_env{"ZVN_DESKTOP_DATA_DIR", (root.path() / "data").string()};
    test::FakeFontRegistry registry;
    test::FakeFileOps files;
    // The empty list is the place for system font folders, so no install in these tests can clash
    // with a system font.
    FontInstallContext context{fonts, {}, registry, files};
    std::string const bytes = test::dejavu("DejaVuSansMono.ttf");
    // A fixed time, 24 * 365 * 50 = 438,000 hours after the epoch, so installedAt can be compared
    // exactly.
    UtcTime const now = UtcTime{} + std::chrono::hours(24 * 365 * 50);

    // Loads from disk on each call, so a test sees what was really saved and not a copy in memory.
    // A failed load makes .value() throw and fails the test.
    std::vector<ManagedFont> manifest() { return load_managed_fonts().value().installed; }
};

TEST_F(Apply, RefusesToRemoveAnythingOutsideTheFontFolder) {
    // One path lies deeper inside the font folder and one beside it. Being somewhere below the
    // folder is not enough: the file has to sit directly in it.
    for (auto const& path : {fonts / "sub" / "a.ttf", root.path() / "elsewhere.ttf"}) {
        SCOPED_TRACE(path.string());
        test::write_bytes(path, "keep me");
        // The hash "x" does not match the file either, but a mismatch alone would give a removal
        // with existed == false. The failure shows that the path is judged first.
        auto outcome = fonts_apply(RemoveChange{managed('1', "x", path)}, context);
        ASSERT_TRUE(std::holds_alternative<AppliedFailure>(outcome));
        EXPECT_EQ(std::get<AppliedFailure>(outcome).message, "Zelvane refused to remove an unmanaged path: " + path.string());
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_TRUE(registry.unregistered.empty());
}

TEST_F(Apply, RemovesAManagedFileAndRescansAfterwards) {
    test::write_bytes(fonts / "a.ttf", bytes);
    auto outcome = fonts_apply(RemoveChange{installed('1', fonts / "a.ttf", bytes)}, context);
    ASSERT_TRUE(std::holds_alternative<AppliedRemoval>(outcome));
    EXPECT_TRUE(std::get<AppliedRemoval>(outcome).existed);
    EXPECT_FALSE(fs::exists(fonts / "a.ttf"));

    // Removing the same entry again, now without a file, still counts as a removal so that the
    // entry can go. Only existed tells the two outcomes apart.
    outcome = fonts_apply(RemoveChange{installed('1', fonts / "a.ttf", bytes)}, context);
    ASSERT_TRUE(std::holds_alternative<AppliedRemoval>(outcome));
    EXPECT_FALSE(std::get<AppliedRemoval>(outcome).existed);
    // Two calls: the font is unregistered even when its file was already gone.
    EXPECT_EQ(registry.unregistered.size(), 2u);
}

TEST_F(Apply, KeepsAFileThatIsNoLongerTheInstalledFont) {
    auto const path = fonts / "a.ttf";
    auto const entry = installed('1', path, bytes);
    auto same_size = bytes;
    // One flipped bit keeps the size, so a size check alone would take this for the installed
    // font; the hash has to differ.
    same_size[100] ^= 1;
    struct Case {
        char const* name;
        std::function<void()> put;
    };
    Case const cases[] = {
        {"another font of that name", [&] { test::write_bytes(path, test::dejavu("DejaVuSerif.ttf")); }},
        {"other bytes of the same size", [&] { test::write_bytes(path, same_size); }},
        {"a folder", [&] { fs::create_directories(path / "inside"); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left at the path. Without it, the folder case could not
        // create a directory where a file stands.
        fs::remove_all(path);
        c.put();
        auto const outcome = fonts_apply(RemoveChange{entry}, context);
        ASSERT_TRUE(std::holds_alternative<AppliedRemoval>(outcome));
        EXPECT_FALSE(std::get<AppliedRemoval>(outcome).existed);  // the entry goes, nothing was deleted
        EXPECT_TRUE(fs::exists(path));
    }
    // A file that stays must also stay registered, unlike a missing one, which is unregistered.
    EXPECT_TRUE(registry.unregistered.empty());
}

TEST_F(Apply, AHeldFileWaitsAndItsRemovalCompletesLater) {
    auto const path = fonts / "a.ttf";
    test::write_bytes(path, bytes);
    auto const entry = installed('1', path, bytes);
    // The entry comes second in the manifest, so a completion that simply dropped the first one
    // would be caught.
    ASSERT_TRUE(save_managed_fonts(ManagedManifest{{managed('2', "y", fonts / "b.ttf"), entry}}));
    // Has to come before fonts_apply: this set is what makes the fake report the file as held
    // open.
    files.in_use.insert(path);

    auto outcome = fonts_apply(RemoveChange{entry}, context);
    ASSERT_TRUE(std::holds_alternative<AppliedWaiting>(outcome));
    auto const write = std::get<AppliedWaiting>(outcome).write;
    EXPECT_EQ(write.kind, FontWaitingWrite::Kind::Remove);
    EXPECT_EQ(write.destination, path);
    EXPECT_EQ(write.itemId, entry.fontId);
    EXPECT_EQ(write.message, "Waiting for a.ttf to be closed.");
    EXPECT_TRUE(fs::exists(path));

    fs::remove(path);  // the retry of waiting writes deletes it once it is closed
    // The file is already gone here. What is left to do is to unregister the path and drop the
    // entry from the manifest, leaving only "y".
    ASSERT_TRUE(fonts_complete_deferred(write, context, now));
    ASSERT_EQ(manifest().size(), 1u);
    EXPECT_EQ(manifest()[0].sha256, "y");
    // One call in total over both steps, not one for the wait and another for the completion.
    EXPECT_EQ(registry.unregistered, std::vector<fs::path>{path});
}

TEST_F(Apply, AWaitingInstallIsRegisteredAndRecordedWhenItCompletes) {
    auto const font = RemoteFont{parse_uuid(std::string(32, '7')).value(), sha256_hex(bytes), "Mono.ttf", bytes.size()};
    // Mono.ttf is taken by other bytes, so the install moves on to a second name built from the
    // first eight hex digits of the font's hash. That second file is the one held open.
    auto const held = fonts / ("Mono.zvn-" + font.sha256.substr(0, 8) + ".ttf");
    test::write_bytes(fonts / "Mono.ttf", "another font of that name");
    test::write_bytes(held, "an older copy, held open");
    files.in_use.insert(held);
    // Same hash as the new font, but another id and path. The completion has to replace this entry
    // by its hash, or the manifest would list the font twice.
    auto const older = managed('9', font.sha256, fonts / "old.ttf");
    ASSERT_TRUE(save_managed_fonts(ManagedManifest{{older, managed('2', "y", fonts / "b.ttf")}}));

    auto outcome = fonts_apply(InstallChange{font, bytes}, context);
    ASSERT_TRUE(std::holds_alternative<AppliedWaiting>(outcome));
    auto const write = std::get<AppliedWaiting>(outcome).write;
    EXPECT_EQ(write.kind, FontWaitingWrite::Kind::Replace);
    EXPECT_EQ(write.itemId, font.id);
    EXPECT_EQ(write.destination, held);

    // The rename has to come first, because the completion registers the file at the destination.
    fs::rename(write.staged, write.destination);  // what the retry does once the file is closed
    ASSERT_TRUE(fonts_complete_deferred(write, context, now));
    auto const list = manifest();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].sha256, "y");  // the replaced entry moves to the end
    EXPECT_EQ(list[1].fontId, font.id);
    EXPECT_EQ(list[1].path, write.destination.string());
    EXPECT_EQ(list[1].installedAt, now);
    // Exactly one registration, of the final path. The staged file is never registered.
    EXPECT_EQ(registry.registered, std::vector<fs::path>{write.destination});
}

TEST_F(Apply, TheRetryOfWaitingWritesFinishesAHeldInstallThroughTheAdapter) {
    auto const font = RemoteFont{parse_uuid(std::string(32, '7')).value(), sha256_hex(bytes), "Mono.ttf", bytes.size()};
    auto const held = fonts / ("Mono.zvn-" + font.sha256.substr(0, 8) + ".ttf");
    test::write_bytes(fonts / "Mono.ttf", "another font of that name");
    test::write_bytes(held, "an older copy, held open");
    files.in_use.insert(held);
    ASSERT_TRUE(save_managed_fonts(ManagedManifest{}));
    test::ManualClock clock{now};

    auto outcome = fonts_apply(InstallChange{font, bytes}, context);
    ASSERT_TRUE(std::holds_alternative<AppliedWaiting>(outcome));
    // A reference into outcome, which therefore must not be assigned again while write is in use,
    // as other tests here do.
    auto const& write = std::get<AppliedWaiting>(outcome).write;
    // The fields of the waiting write are copied into the stored record, since the retry works
    // from that list and not from the outcome above.
    ASSERT_TRUE(add_pending_writes({new_pending_write("fonts", ReplaceOperation{write.staged, write.destination},
                                                      write.itemId, write.sha256, write.fileName, write.sizeBytes,
                                                      write.message, clock.now_utc())},
                                   files));

    files.in_use.clear();  // the other program closed the file
    // Moves the time on from when the write was queued, so the last check proves that installedAt
    // is the time of completion.
    clock.advance(std::chrono::seconds(5));
    auto const adapter = make_fonts_adapter(context, clock);
    // The retry finds the adapter by the kind stored with the write. This one was made with the
    // test's context, so the completion reaches the fake registry.
    auto report = retry_pending_writes(
        clock.now_utc(), {}, [&](std::string_view kind) { return kind == "fonts" ? adapter.get() : nullptr; }, files);
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->finished.size(), 1u);
    EXPECT_TRUE(load_pending_writes().value().empty());

    EXPECT_EQ(test::read_bytes(held), bytes);
    EXPECT_FALSE(fs::exists(write.staged));
    EXPECT_EQ(registry.registered, std::vector<fs::path>{held});
    auto const list = manifest();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fontId, font.id);
    EXPECT_EQ(list[0].path, held.string());
    EXPECT_EQ(list[0].installedAt, clock.now_utc());
}

TEST_F(Apply, AFinishedWaitingInstallWhoseRecordCannotBeSavedIsTakenBack) {
    // staged is left unset because the file is already at its destination when a completion runs.
    FontWaitingWrite write;
    write.destination = fonts / "Mono.ttf";
    write.itemId = parse_uuid(std::string(32, '7')).value();
    write.sha256 = sha256_hex(bytes);
    test::write_bytes(write.destination, bytes);
    ASSERT_TRUE(save_managed_fonts(ManagedManifest{}));
    auto const manifest_file = root.path() / "data" / "managed-fonts.json";
    // The data folder fails between the manifest's load and its save.
    registry.on_register = [&] {
        fs::remove(manifest_file);
        // A folder that is not empty cannot be replaced by a file, so the save fails although the
        // load before it succeeded.
        fs::create_directories(manifest_file / "in the way");
    };

    auto const done = fonts_complete_deferred(write, context, now);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Could not write " + manifest_file.string() + ": ")) << done.error();
    // File and registration are both undone. Otherwise a font would stay installed that no
    // manifest entry names, and no later removal would find it.
    EXPECT_FALSE(fs::exists(write.destination));
    EXPECT_EQ(registry.unregistered, std::vector<fs::path>{write.destination});
}

TEST_F(Apply, AWaitingInstallWhoseRegistrationFailsIsDeletedAndNotRecorded) {
    FontWaitingWrite write;
    write.destination = fonts / "Bad.ttf";
    write.itemId = parse_uuid(std::string(32, '7')).value();
    write.sha256 = "bad";
    test::write_bytes(write.destination, "not a font");
    // The fake refuses by file name, so the registration fails whatever the bytes are.
    registry.refused = {"Bad.ttf"};
    ASSERT_TRUE(save_managed_fonts(ManagedManifest{}));

    EXPECT_FALSE(fonts_complete_deferred(write, context, now));
    EXPECT_FALSE(fs::exists(write.destination));
    // The manifest was saved empty above, so a failed completion must not have added an entry.
    EXPECT_TRUE(manifest().empty());
}

}  // namespace
}  // namespace zvn
