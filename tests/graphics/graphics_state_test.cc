/*
 * Checks how a GraphicsState travels to and from graphics-state.json in the data folder of a
 * sandbox. The tests either save through save_graphics_state or put raw text on disk, then load
 * and compare the whole state, the exact text or the error text. They cover the empty state, the
 * round trip, JSON that is tolerated or rejected, and a path that cannot be read. One test also
 * counts file reads through graphics_state_reads, so the order of its writes, ageing and loads
 * matters.
 */
#include "graphics/graphics_state.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/config_sandbox.h"

namespace zvn {
namespace {

using GraphicsStateFile = test::ConfigSandbox;

constexpr std::string_view Id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST_F(GraphicsStateFile, MissingFileIsTheEmptyStateAndWritesNothing) {
    auto state = load_graphics_state();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, GraphicsState{});
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "graphics-state.json"));
}

TEST_F(GraphicsStateFile, EmptyStateIsWrittenWithEveryKeyInOrder) {
    ASSERT_TRUE(save_graphics_state(GraphicsState{}));
    // The whole text is compared, which fixes the two-space indent, null for an absent device id,
    // and no line break after the last brace.
    EXPECT_EQ(file_text("graphics-state.json"), "{\n  \"deviceId\": null,\n  \"items\": [],\n  \"held\": [],\n  \"skipped\": []\n}");
}

TEST_F(GraphicsStateFile, SavedStateLoadsBackEqualWithKeysInTheFileOrder) {
    GraphicsState state;
    // Upper-case letters go in here and lower-case ones are expected in the file below, so the id
    // is stored by value and not as it was typed.
    state.deviceId = parse_uuid("7C9E6679-7425-40DE-944B-E07FC1F90AE7").value();
    state.items.push_back({parse_uuid(Id).value(), "Holiday/Snowflake.svg", "aa", "Snowflake", "Holiday"});
    state.items.push_back({new_uuid_v4(), "Café.svg", "bb", "Café", "My Uploads"});
    // The held entry repeats the hash "aa" of the first item: equal hashes in the two lists must
    // both survive the round trip.
    state.held.push_back({"Copy.svg", "aa", "duplicate"});
    state.skipped.push_back({new_uuid_v4(), "Holiday/Tree.svg", "Tree", "Holiday"});
    ASSERT_TRUE(save_graphics_state(state));

    auto loaded = load_graphics_state();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, state);
    auto const text = file_text("graphics-state.json");
    EXPECT_NE(text.find("\"deviceId\": \"7c9e6679-7425-40de-944b-e07fc1f90ae7\""), std::string::npos);
    // The raw string contains its own line breaks and indentation, so it is found only when the
    // five keys follow each other in this order and at this depth.
    EXPECT_NE(text.find(R"("id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "path": "Holiday/Snowflake.svg",
      "sha256": "aa",
      "name": "Snowflake",
      "collection": "Holiday")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("path": "Copy.svg",
      "sha256": "aa",
      "reason": "duplicate")"),
              std::string::npos)
        << text;
}

TEST_F(GraphicsStateFile, ReadsWhatOtherWritersMayLeave) {
    // The size key is the unknown one inside an item; "extra" in the table below is the unknown
    // one at the top level.
    std::string const item = R"({"id":")" + std::string{Id} +
                             R"(","path":"a.svg","sha256":"s","name":"a","collection":"My Uploads","size":3})";
    struct Case {
        std::string_view name;
        std::string text;
        bool has_device;
        std::size_t items;
    };
    // An absent key counts like an empty one: {} loads with no device id and zero items, the same
    // as an explicit null and [].
    Case const cases[] = {
        {"only braces", "{}", false, 0},
        {"null device", R"({"deviceId":null,"items":[],"held":[]})", false, 0},
        {"unknown keys ignored at every level", R"({"deviceId":")" + std::string{Id} + R"(","items":[)" + item +
                                                    R"(],"extra":{"x":1}})",
         true, 1},
        {"trailing line break", "{}\n", false, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("graphics-state.json", c.text);
        auto state = load_graphics_state();
        ASSERT_TRUE(state) << state.error();
        EXPECT_EQ(state->deviceId.has_value(), c.has_device);
        EXPECT_EQ(state->items.size(), c.items);
    }
}

TEST_F(GraphicsStateFile, DamagedFileFailsWholeWithItsPathAndIsLeftAlone) {
    std::string const no_collection =
        R"({"items":[{"id":")" + std::string{Id} + R"(","path":"a.svg","sha256":"s","name":"a"}]})";
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view message;
    };
    // A list that is null is an error although an absent list is not, and one bad entry fails the
    // whole load instead of being dropped.
    Case const cases[] = {
        {"item without collection", no_collection, "missing field `collection`"},
        {"held without reason", R"({"held":[{"path":"a.svg","sha256":"s"}]})", "missing field `reason`"},
        {"key given twice", R"({"items":[],"items":[]})", "duplicate field `items`"},
        {"device id not a UUID", R"({"deviceId":"12345"})", ""},
        {"second object after the first", "{}{}", "trailing characters"},
        {"items null", R"({"items":null})", "invalid type: null"},
    };
    auto const prefix = "Could not parse " + (data_dir() / "graphics-state.json").string() + ": ";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("graphics-state.json", c.text);
        auto state = load_graphics_state();
        ASSERT_FALSE(state);
        // Searching backwards from position 0 can match only at the start, so this demands that
        // the message opens with the prefix.
        EXPECT_EQ(state.error().rfind(prefix, 0), 0u) << state.error();
        EXPECT_NE(state.error().find(c.message), std::string::npos) << state.error();
        EXPECT_EQ(file_text("graphics-state.json"), c.text);
    }
}

TEST_F(GraphicsStateFile, OldFileIsReadOnceUntilItChanges) {
    auto const path = data_dir() / "graphics-state.json";
    // Puts the modification time one hour back. Without this the file would count as just changed,
    // and the second load could not be seen to skip the read.
    auto const age = [&] {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours{1});
    };
    GraphicsState state;
    state.deviceId = parse_uuid(Id).value();
    state.items.push_back({parse_uuid(Id).value(), "a.svg", "aa", "a", "My Uploads"});
    ASSERT_TRUE(save_graphics_state(state));
    age();
    // The checks use the difference from a count taken just before, so reads made earlier in the
    // process do not matter.
    auto reads = graphics_state_reads();
    EXPECT_EQ(load_graphics_state(), state);
    EXPECT_EQ(load_graphics_state(), state);
    EXPECT_EQ(graphics_state_reads() - reads, 1u) << "an unchanged old file is read once";

    // Changed in place, same size: its new modification time tells it apart, and while that time
    // is recent every load reads the file.
    auto changed = state;
    changed.items[0].sha256 = "bb";
    write_file("graphics-state.json", json::write_pretty(to_json(changed)));
    reads = graphics_state_reads();
    EXPECT_EQ(load_graphics_state(), changed);
    EXPECT_EQ(load_graphics_state(), changed);
    EXPECT_EQ(graphics_state_reads() - reads, 2u);

    // Replaced by a save (a new file), then damaged and removed: each is seen.
    age();
    (void)load_graphics_state();
    // The load above saw an hour-old file, so its result may be remembered. A stale answer after
    // this save would return changed instead of state.
    ASSERT_TRUE(save_graphics_state(state));
    EXPECT_EQ(load_graphics_state(), state);
    write_file("graphics-state.json", "{not json");
    EXPECT_FALSE(load_graphics_state());
    std::filesystem::remove(path);
    // Removal gives the empty state again, not the last state that loaded well.
    EXPECT_EQ(load_graphics_state(), GraphicsState{});
}

TEST_F(GraphicsStateFile, UnreadableFileIsTheBareSystemText) {
    // A folder under the file's name makes reading fail whatever rights the test runs with. Error
    // 21 is EISDIR on Linux; unlike the parse errors, this text carries no path.
    std::filesystem::create_directories(data_dir() / "graphics-state.json");
    auto state = load_graphics_state();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace zvn
