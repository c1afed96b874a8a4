/*
 * Tests the list of font file changes that wait for a file to be closed, kept in
 * pending-writes.json. Saving and loading go through that file and also refresh a registry in
 * memory, which answers whether a path is waiting and when the next retry is due. The tests
 * therefore call save or load first and query the registry afterwards. Other tests cover the
 * strict reading rules, the logging of a damaged file and the view made for display.
 */
#include "deferred/pending_writes.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// For literals known to be valid only: the result is dereferenced without a check.
UtcTime at(std::string_view text) { return *parse_rfc3339(text); }

// Stream buffer iterators keep white space and line ends, which the exact comparisons need. A file
// that cannot be opened gives an empty string.
std::string read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PendingWrites : public testing::Test {
protected:
    // The members below build on each other in this order: the folder, the variable that points
    // the code at it, and the file inside it.
    test::TempDir dir;
    fs::path data = dir.path() / "data";
    test::ScopedEnv env{"ZVN_DESKTOP_DATA_DIR", data.string()};
    fs::path file = data / "pending-writes.json";

    void write_file(std::string const& text) {
        // An output stream does not create folders, and a test may call this before any save has
        // made the data folder.
        fs::create_directories(data);
        std::ofstream(file, std::ios::binary) << text;
    }

    // Together with removal() this covers both kinds of operation, an item id that is present and
    // one that is null, and a time with and without a fraction. TwoWrites spells out exactly these
    // two records, so a change here needs the same change there.
    static PendingWrite replacement() {
        return PendingWrite{
            .adapter = "fonts",
            .operation = ReplaceOperation{"/fonts/.a.ttf.zvn-1234abcd.tmp", "/fonts/a.ttf"},
            .itemId = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8"),
            .sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            .fileName = "a.ttf",
            .sizeBytes = 1234,
            .attempts = 2,
            .deferredAt = at("2026-03-01T10:00:00Z"),
            .nextAttemptAt = at("2026-03-01T10:00:35.250Z"),
            .message = "Waiting for a.ttf to be closed.",
        };
    }
    static PendingWrite removal() {
        return PendingWrite{
            .adapter = "fonts",
            .operation = RemoveOperation{"/fonts/b.ttf"},
            .itemId = std::nullopt,
            .sha256 = "ab",
            .fileName = "b.ttf",
            .sizeBytes = 7,
            .attempts = 0,
            .deferredAt = at("2026-03-01T10:00:00Z"),
            .nextAttemptAt = at("2026-03-01T10:00:02Z"),
            .message = "Waiting for b.ttf to be closed.",
        };
    }
};

// The exact bytes of a save: two spaces per level, keys in this order, null for a missing item id
// and no line end after the last bracket. The rows of ReadsByTheRulesOfTheFile also search it for
// fragments, line breaks included, so reformatting it breaks them.
constexpr std::string_view TwoWrites = R"([
  {
    "adapter": "fonts",
    "operation": {
      "type": "replace",
      "staged": "/fonts/.a.ttf.zvn-1234abcd.tmp",
      "destination": "/fonts/a.ttf"
    },
    "itemId": "67e55044-10b1-426f-9247-bb680e5fe0c8",
    "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "fileName": "a.ttf",
    "sizeBytes": 1234,
    "attempts": 2,
    "deferredAt": "2026-03-01T10:00:00Z",
    "nextAttemptAt": "2026-03-01T10:00:35.250Z",
    "message": "Waiting for a.ttf to be closed."
  },
  {
    "adapter": "fonts",
    "operation": {
      "type": "remove",
      "path": "/fonts/b.ttf"
    },
    "itemId": null,
    "sha256": "ab",
    "fileName": "b.ttf",
    "sizeBytes": 7,
    "attempts": 0,
    "deferredAt": "2026-03-01T10:00:00Z",
    "nextAttemptAt": "2026-03-01T10:00:02Z",
    "message": "Waiting for b.ttf to be closed."
  }
])";

TEST_F(PendingWrites, RoundTripThroughTheFile) {
    ASSERT_TRUE(save_pending_writes({replacement(), removal()}));
    EXPECT_EQ(read_file(file), TwoWrites);

    auto loaded = load_pending_writes();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    // Writing the loaded list again and comparing the text checks every stored field at once.
    EXPECT_EQ(*pending_writes_text(*loaded), TwoWrites);
}

TEST_F(PendingWrites, WithoutAFileNothingWaits) {
    auto loaded = load_pending_writes();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
    EXPECT_EQ(next_pending_write_at(), std::nullopt);
    EXPECT_FALSE(is_pending_write_path("/fonts/a.ttf"));
    EXPECT_FALSE(fs::exists(file));
}

// Each row changes the first entry of TwoWrites.
TEST_F(PendingWrites, ReadsByTheRulesOfTheFile) {
    struct Case {
        std::string_view name;
        std::string_view from, to;
        std::string_view error;  // empty: reads
    };
    Case const cases[] = {
        {"variant tag in another case", R"("type": "replace")", R"("type": "Replace")", "unknown variant `Replace`"},
        {"missing message", R"(,
    "message": "Waiting for a.ttf to be closed.")", "", "missing field `message` at line 16 column 3"},
        {"repeated key", R"("adapter": "fonts",)", R"("adapter": "fonts", "adapter": "fonts",)",
         "duplicate field `adapter`"},
        {"missing tag", R"("type": "replace",)", "", "missing field `type`"},
        {"replacement without destination", R"(,
      "destination": "/fonts/a.ttf")", "", "missing field `destination`"},
        {"attempts beyond 32 bits", R"("attempts": 2)", R"("attempts": 4294967296)", "u32"},
        {"negative size", R"("sizeBytes": 1234)", R"("sizeBytes": -1)", "u64"},
        {"not a time", R"("deferredAt": "2026-03-01T10:00:00Z")", R"("deferredAt": "yesterday")", "at line"},
        {"tag after the paths", R"("type": "replace",
      "staged": "/fonts/.a.ttf.zvn-1234abcd.tmp",)", R"("staged": "/fonts/.a.ttf.zvn-1234abcd.tmp", "type": "replace",)", ""},
        {"unknown key", R"("sha256")", R"("colour": "red", "sha256")", ""},
        {"missing item id", R"("itemId": "67e55044-10b1-426f-9247-bb680e5fe0c8",)", "", ""},
        {"time with an offset", R"("deferredAt": "2026-03-01T10:00:00Z")", R"("deferredAt": "2026-03-01T12:00:00+02:00")", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(TwoWrites);
        // Many fragments occur in both entries; find returns the first match, so the second entry
        // stays intact and is still counted below.
        auto at_pos = text.find(c.from);
        ASSERT_NE(at_pos, std::string::npos);
        text.replace(at_pos, c.from.size(), c.to);
        auto read = parse_pending_writes(text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error().text();
            // Holds for each accepted row, also the one with an offset, since 12:00 at +02:00 is
            // 10:00 UTC.
            EXPECT_EQ(read->front().deferredAt, at("2026-03-01T10:00:00Z"));
            EXPECT_EQ(read->size(), 2u);
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
        }
    }
    // In turn: no value at all, an object instead of a list, an element that is not an object, and
    // text after a complete list.
    for (std::string_view whole : {"", "{}", "[1]", "[] x"}) {
        SCOPED_TRACE(whole);
        EXPECT_FALSE(parse_pending_writes(whole));
    }
}

TEST_F(PendingWrites, UnknownKeysAndAMissingItemIdAreGoneAfterTheNextSave) {
    std::string text(TwoWrites);
    std::string_view item = R"("itemId": "67e55044-10b1-426f-9247-bb680e5fe0c8",)";
    // One replacement sets up both conditions: the item id disappears and an unknown key takes its
    // place.
    text.replace(text.find(item), item.size(), R"("colour": "red",)");
    write_file(text);
    auto loaded = load_pending_writes();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->front().itemId, std::nullopt);
    ASSERT_TRUE(save_pending_writes(*loaded));
    auto saved = read_file(file);
    EXPECT_EQ(saved.find("colour"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(saved)[0]["itemId"], nullptr);
}

TEST_F(PendingWrites, RegistryKnowsTheTargetsOfTheLastLoadOrSave) {
    auto replace = replacement();
    replace.operation = ReplaceOperation{data / "Fonts" / ".a.ttf.zvn-1234abcd.tmp", data / "Fonts" / "a.ttf"};
    auto remove = removal();
    remove.operation = RemoveOperation{data / "Fonts" / "b.ttf"};
    ASSERT_TRUE(save_pending_writes({replace, remove}));

    EXPECT_TRUE(is_pending_write_path(data / "Fonts" / "a.ttf"));
    EXPECT_TRUE(is_pending_write_path(data / "Fonts" / "b.ttf"));
    // A doubled slash still names the same file, so the registry must compare paths by their parts
    // and not as raw text. The next line shows that upper and lower case do differ.
    EXPECT_TRUE(is_pending_write_path(data.string() + "//Fonts/a.ttf"));
    EXPECT_FALSE(is_pending_write_path(data / "fonts" / "a.ttf"));
    // Only the destination of a replacement is registered, not the staged file that is to be moved
    // there.
    EXPECT_FALSE(is_pending_write_path(data / "Fonts" / ".a.ttf.zvn-1234abcd.tmp"));

    write_file("[]");
    // A load replaces the registry rather than adding to it, so an empty list clears the earlier
    // targets.
    ASSERT_TRUE(load_pending_writes());
    EXPECT_FALSE(is_pending_write_path(data / "Fonts" / "a.ttf"));
}

TEST_F(PendingWrites, NextRetryIsTheEarliestDueTime) {
    auto later = replacement();
    later.nextAttemptAt = at("2026-03-01T10:00:05Z");
    // The earlier time is in the second entry, so an answer taken from the front of the list would
    // be wrong.
    ASSERT_TRUE(save_pending_writes({later, removal()}));  // the removal is due at 10:00:02
    EXPECT_EQ(next_pending_write_at(), at("2026-03-01T10:00:02Z"));
}

// A damaged file is reported, logged and left alone: the waiting writes in it are not lost.
TEST_F(PendingWrites, UnreadableFileIsLoggedOnceAndKept) {
    write_file("[{\"adapter\": ");
    // Capture has to start before the first load, because that is the one that writes the line.
    test::LogCapture log;
    auto first = load_pending_writes();
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().find(" at line 1 column "), std::string::npos) << first.error();
    EXPECT_EQ(next_pending_write_at(), std::nullopt);
    // The same failure again: it is still returned to the caller, but the count below stays at
    // one.
    EXPECT_FALSE(load_pending_writes());

    EXPECT_EQ(log.count("WARN  zvn_desktop_lib::deferred Could not read "), 1u);
    EXPECT_TRUE(log.contains("pending-writes.json: " + first.error()));
    EXPECT_EQ(read_file(file), "[{\"adapter\": ");

    // Mended and broken again: a new failure is worth a new line.
    write_file("[]");
    ASSERT_TRUE(load_pending_writes());
    write_file("{}");
    EXPECT_FALSE(load_pending_writes());
    // The capture has run since the start, so this is the first failure plus the one after the
    // repair.
    EXPECT_EQ(log.count("Could not read "), 2u);
}

TEST_F(PendingWrites, SaveRefusesAPathThatIsNotUtf8) {
    ASSERT_TRUE(save_pending_writes({removal()}));
    auto bad = removal();
    // A lone 0xe9 is not valid UTF-8. The save fails as a whole, and the file keeps the b.ttf
    // entry from the first save.
    bad.operation = RemoveOperation{"/fonts/caf\xe9.ttf"};
    auto saved = save_pending_writes({bad});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    EXPECT_NE(read_file(file).find("/fonts/b.ttf"), std::string::npos);
}

TEST_F(PendingWrites, ViewShowsTheTargetNeverTheStagedFile) {
    auto replace_view = to_pending_write_info(replacement());
    EXPECT_EQ(replace_view.operation, "replace");
    EXPECT_EQ(replace_view.path, "/fonts/a.ttf");
    EXPECT_EQ(replace_view.waitingSince, at("2026-03-01T10:00:00Z"));

    auto remove = removal();
    remove.operation = RemoveOperation{"/fonts/caf\xe9.ttf"};
    auto remove_view = to_pending_write_info(remove);
    EXPECT_EQ(remove_view.operation, "remove");
    // For display the bad byte becomes U+FFFD, the three bytes EF BF BD, where a save refuses the
    // same path. The shown text therefore may not lead back to the file.
    EXPECT_EQ(remove_view.path, "/fonts/caf\xEF\xBF\xBD.ttf");

    // The view carries less than the stored record: staged path, item id, hash and size are left
    // out, and deferredAt appears as waitingSince.
    EXPECT_EQ(to_json(replace_view).dump(),
              R"({"adapter":"fonts","operation":"replace","fileName":"a.ttf","path":"/fonts/a.ttf",)"
              R"("waitingSince":"2026-03-01T10:00:00Z","attempts":2,"nextAttemptAt":"2026-03-01T10:00:35.250Z",)"
              R"("message":"Waiting for a.ttf to be closed."})");
}

}  // namespace
}  // namespace zvn
