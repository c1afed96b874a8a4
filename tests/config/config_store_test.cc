/*
 * Runs the loading and saving of config.json and managed-fonts.json against real files, checking
 * exact bytes and error texts. Both suite names are aliases of one sandbox class, so they share
 * helpers that read and write files under data_dir(). The two files differ in one rule: a first
 * read of the settings creates their file, while a missing font list just reads as empty. Most
 * tests put a known file in place, call one function, then compare the file again, since a failed
 * or needless save must leave it as it was.
 */
#include "config/config_store.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "config/config_changes.h"
#include "support/config_sandbox.h"

namespace zvn {
namespace {

using ConfigStore = test::ConfigSandbox;
using ManagedFonts = test::ConfigSandbox;

TEST_F(ConfigStore, FirstReadCreatesTheFileAndLaterReadsKeepItsIdentity) {
    auto const first = stored();
    ASSERT_TRUE(std::filesystem::exists(config_path()));
    auto const second = stored();
    // Equal only because the first read also saved the identity it drew; the next test shows that
    // without a save each read draws another.
    EXPECT_EQ(first, second);
    EXPECT_EQ(file_text("config.json"), json::write_pretty(to_json(first)));
}

TEST_F(ConfigStore, LoadNeverRewritesAnExistingFile) {
    // An object without keys is a valid settings file: what is missing is filled in on loading,
    // and only in memory.
    write_file("config.json", "{}");
    auto const first = stored();
    auto const second = stored();
    EXPECT_EQ(file_text("config.json"), "{}");
    // Not yet saved, so each load draws its own identity.
    EXPECT_NE(first.installationId, second.installationId);
}

TEST_F(ConfigStore, SavedRecordLoadsBackEqual) {
    AppConfig config = default_config();
    config.deviceId = parse_uuid("7c9e6679-7425-40de-944b-e07fc1f90ae7").value();
    // One nanosecond past noon: a save that kept only microseconds would bring back a different
    // time and fail the comparison.
    config.lastSyncAt = parse_rfc3339("2026-03-01T12:00:00.000000001Z").value();
    config.selectedLocalFontHashes = {"b", "a"};
    config.recentGraphicErrors = {{FontOperation::Install, "x.svg", "m", *config.lastSyncAt}};
    store(config);
    EXPECT_EQ(stored(), config);
}

TEST_F(ConfigStore, ReportsUnreadableAndDamagedFilesWithTheirPath) {
    write_file("config.json", "{\"autoSync\": 1}");
    auto damaged = read_config();
    ASSERT_FALSE(damaged);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the parser's message open.
    EXPECT_EQ(damaged.error().rfind("Could not parse " + config_path().string() + ": invalid type", 0), 0u)
        << damaged.error();
    EXPECT_EQ(file_text("config.json"), "{\"autoSync\": 1}");

    std::filesystem::remove(config_path());
    // A directory under the file's name makes the read fail whatever rights the test runs with,
    // which removing read permission would not do for root.
    std::filesystem::create_directory(config_path());
    auto unreadable = read_config();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(),
              "Could not read " + config_path().string() + ": Is a directory (os error 21)");
}

// A FIFO or a link to a device where a state file belongs must neither hang start-up nor be read
// without end; the error names the file.
TEST_F(ConfigStore, StateFilesThatAreNotRegularFilesAreRefusedWithTheirPath) {
    std::filesystem::create_directories(data_dir());
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. Had the
    // load opened it that way before checking its type, this test would hang rather than fail.
    ASSERT_EQ(::mkfifo(config_path().c_str(), 0600), 0);
    auto const fifo = read_config();
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), "Could not read " + config_path().string() + ": it is not a regular file");

    auto const manifest_path = data_dir() / "managed-fonts.json";
    std::filesystem::create_symlink("/dev/zero", manifest_path);
    auto const zero = load_managed_fonts();
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), "Could not read " + manifest_path.string() + ": it is not a regular file");
}

TEST_F(ConfigStore, DataFolderIsTheUsersOwnAlsoWhenItExistedBefore) {
    namespace fs = std::filesystem;
    (void)stored();
    // The mask perms::all also covers the set-user-ID, set-group-ID and sticky bits, so the folder
    // must be exactly 0700 and, below, the file exactly 0600.
    EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(config_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Opens the folder to 0755 while it and the settings file already exist. The read that follows
    // must bring it back to 0700, so the narrowing cannot depend on having just created the
    // folder.
    fs::permissions(data_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    (void)stored();
    EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ConfigStore, UpdateWritesOnlyRealChanges) {
    store(default_config());
    auto const old_time = std::filesystem::file_time_type{} + std::chrono::hours{24 * 365 * 50};
    // A time stamp set by hand exposes even a rewrite with identical bytes, which comparing the
    // text alone would miss.
    std::filesystem::last_write_time(config_path(), old_time);
    auto const before = file_text("config.json");

    // Neither call changes a value: autoSync is already true by default, and the second assigns a
    // field to itself. Both must still report success.
    ASSERT_TRUE(save_auto_sync(true));
    ASSERT_TRUE(update_config([](AppConfig& config) { config.deviceName = config.deviceName; }));
    EXPECT_EQ(std::filesystem::last_write_time(config_path()), old_time);
    EXPECT_EQ(file_text("config.json"), before);

    ASSERT_TRUE(save_auto_sync(false));
    EXPECT_NE(file_text("config.json"), before);
    EXPECT_FALSE(stored().autoSync);
}

TEST_F(ConfigStore, UpdateDoesNotRunTheChangeWhenTheLoadFails) {
    write_file("config.json", "not json");
    bool ran = false;
    // This change returns a value where the one in the test above returns nothing; update_config
    // accepts both kinds. When the load fails, its error arrives in the same result and there is
    // no value.
    auto result = update_config([&ran](AppConfig&) {
        ran = true;
        return 1;
    });
    ASSERT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(result.error().starts_with("Could not parse ")) << result.error();
    EXPECT_EQ(file_text("config.json"), "not json");
}

TEST_F(ManagedFonts, MissingFileIsAnEmptyManifestAndWritesNothing) {
    auto manifest = load_managed_fonts();
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_TRUE(manifest->installed.empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "managed-fonts.json"));
}

TEST_F(ManagedFonts, SavedManifestLoadsBackInItsOrder) {
    ManagedManifest manifest;
    // B comes before A on purpose: a save or load that sorted by name would fail the comparison
    // below.
    for (auto const* name : {"B.ttf", "A.ttf"}) {
        manifest.installed.push_back({new_uuid_v4(), std::string(64, name[0] == 'A' ? 'a' : 'b'), name,
                                      (data_dir() / name).string(), 1024,
                                      parse_rfc3339("2026-03-01T12:00:00.5Z").value()});
    }
    ASSERT_TRUE(save_managed_fonts(manifest));
    auto loaded = load_managed_fonts();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, manifest);

    ASSERT_TRUE(save_managed_fonts(ManagedManifest{}));
    EXPECT_EQ(file_text("managed-fonts.json"), "{\n  \"installed\": []\n}");
}

TEST_F(ManagedFonts, PathThatIsNotUtf8CannotBeSaved) {
    // Puts a known file in place first, so the end of the test can show that the refused save did
    // not touch it.
    ASSERT_TRUE(save_managed_fonts(ManagedManifest{}));
    ManagedManifest manifest;
    // The byte 0xff occurs nowhere in valid UTF-8, so this path has no exact JSON text. The save
    // has to fail rather than store a path that leads elsewhere.
    manifest.installed.push_back({new_uuid_v4(), "aa", "A.ttf", "/fonts/\xff.ttf", 1, {}});
    auto saved = save_managed_fonts(manifest);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(file_text("managed-fonts.json"), "{\n  \"installed\": []\n}");
}

// A sync saves the list after every install through the kept text of each entry: the file must be
// the one a save of the whole list writes, whatever changed in between, and fail alike.
TEST_F(ManagedFonts, KeptEntryTextsWriteTheSameFileAsAWholeSave) {
    auto const font = [&](char c, std::string name) {
        return ManagedFont{new_uuid_v4(), std::string(64, c), name, (data_dir() / name).string(), 1024,
                           parse_rfc3339("2026-03-01T12:00:00.5Z").value()};
    };
    auto const whole_save = [&](std::vector<ManagedFont> const& installed) {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns the text.
        EXPECT_TRUE(save_managed_fonts(ManagedManifest{installed}));
        return file_text("managed-fonts.json");
    };
    // One object serves every step below, so each save meets the texts kept from the steps before
    // it. A fresh one per step would not exercise reuse at all.
    ManifestText text;
    std::vector<ManagedFont> installed;
    auto const check = [&](std::string const& step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(save_managed_fonts(installed, text));
        // Read before whole_save runs, because that writes the same file. Inside one EXPECT_EQ the
        // order of the two arguments would not be fixed.
        auto const kept = file_text("managed-fonts.json");
        EXPECT_EQ(kept, whole_save(installed));
        EXPECT_EQ(load_managed_fonts().value().installed, installed);
    };
    check("empty");
    // Quotes need escaping in JSON and the accented letter takes more than one byte, so kept texts
    // must be escaped exactly as in a whole save.
    installed.push_back(font('a', "A \"quoted\" \u00e9.ttf"));
    check("one");
    installed.push_back(font('b', "B.ttf"));
    installed.push_back(font('c', "C.ttf"));
    check("three");
    // Id and hash stay the same and only the path changes, so a kept text recognised by either of
    // those alone would be out of date here.
    installed[1].path = (data_dir() / "B.zvn-bbbbbbbb.ttf").string();
    check("an entry changed in place");
    // Removing the first entry moves B and C down one place, so texts matched by position alone
    // would be wrong. The new last entry repeats the hash of the removed one under another id and
    // name.
    installed.erase(installed.begin());
    installed.push_back(font('a', "A again.ttf"));
    check("removed and installed again");

    installed.push_back(font('d', "/fonts/\xff.ttf"));
    installed.back().path = "/fonts/\xff.ttf";
    auto const before = file_text("managed-fonts.json");
    auto saved = save_managed_fonts(installed, text);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(file_text("managed-fonts.json"), before);
}

TEST_F(ManagedFonts, DamagedFilesFailNamingTheFileBeforeTheReaderText) {
    // The opening of an entry, left unclosed after a comma; each case adds the remaining keys and
    // the closing brackets.
    std::string const entry = R"({"fontId":"16fd2706-8baf-433b-82eb-8c7fada847da","fileName":"A.ttf","path":"/f/A.ttf",)";
    struct Case {
        std::string name, text, error;
    };
    Case const cases[] = {
        {"installed twice", R"({"installed":[],"installed":[]})", "duplicate field `installed` at line 1 column "},
        {"entry without installedAt", R"({"installed":[)" + entry + R"("sha256":"aa","sizeBytes":1}]})",
         "missing field `installedAt` at line 1 column "},
        {"entry with sha256 twice",
         R"({"installed":[)" + entry + R"("sha256":"aa","sha256":"bb","sizeBytes":1,"installedAt":"2026-03-01T12:00:00Z"}]})",
         "duplicate field `sha256` at line 1 column "},
        {"negative size",
         R"({"installed":[)" + entry + R"("sha256":"aa","sizeBytes":-1,"installedAt":"2026-03-01T12:00:00Z"}]})",
         "invalid value"},
        {"entry not an object", R"({"installed":[7]})", "invalid type: integer `7`, expected struct ManagedFont"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("managed-fonts.json", c.text);
        auto loaded = load_managed_fonts();
        ASSERT_FALSE(loaded);
        auto const parse = "Could not parse " + (data_dir() / "managed-fonts.json").string() + ": ";
        // Position 0 means the message must begin with the file's path and then the reader's text.
        // The expected errors that end in "column " leave the number open.
        EXPECT_EQ(loaded.error().find(parse + c.error), 0u) << loaded.error();
    }

    // Unknown keys are skipped along with what is in them: the nested "installed" is not taken for
    // the list, although its value 1 would be refused there. Without the list itself the manifest
    // is empty.
    write_file("managed-fonts.json", R"({"other":{"installed":1}})");
    auto empty = load_managed_fonts();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->installed.empty());
}

}  // namespace
}  // namespace zvn
