// The graphics commands as the page reaches them: by name from the table, with their arguments
// read by key, against a real data folder and a real graphics folder. The desktop's opener and
// file manager are recorded instead of started. Path resolution has its own tests
// (graphics/graphic_lookups_test.cc); these check what each command answers, what it hands to
// the desktop and what follows it.

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/graphics_state.h"
#include "support/command_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

using test::error;

// The folder under test is a child of the temporary one and is not created here, so a test can
// tell whether a command made it. Commands find it through the environment variable set below.
class GraphicsCommands : public test::CommandFixture {
protected:
    [[nodiscard]] fs::path folder() const { return graphics_.path() / "Zelvane"; }
    void write(fs::path const& path, std::string_view bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // From now on the desktop refuses every file and folder it is handed.
    void refuse_opening() {
        // Builds one refusing callback. The inner lambda outlives this call and so holds its own
        // copy of the word; it notes the path before it fails, so attempts are still recorded.
        auto refuse = [this](std::string what) {
            return [this, what](fs::path const& path) -> std::expected<void, std::string> {
                note(what + " " + path.string());
                return std::unexpected(std::string{"no application is registered for this file"});
            };
        };
        context_.open_path = refuse("open");
        context_.reveal_path = refuse("reveal");
    }

    test::TempDir graphics_;
    // Has to follow graphics_, because members are initialized in the order of declaration and
    // folder() reads its path.
    test::ScopedEnv graphics_env_{"ZVN_GRAPHICS_DIR", folder().string()};
};

TEST_F(GraphicsCommands, ListAnswersTheRowsAndCreatesNothing) {
    EXPECT_EQ(call("list_graphics"), "[]");
    // Before the first graphic arrives there is neither folder nor state file, and asking for the
    // list must leave it so.
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(fs::exists(data_.path() / "graphics-state.json"));

    write(folder() / "Holiday" / "Star.svg", "<svg/>");
    EXPECT_EQ(call("list_graphics"),
              R"([{"path":"Holiday/Star.svg","name":"Star","folder":"Holiday","sizeBytes":6,"status":"waiting","reason":null,"id":null}])");
    // A state file that does not parse is an error, not an empty list, even with a readable
    // graphic in the folder. Further detail may follow the path, so the start of the message is
    // compared.
    std::ofstream(data_.path() / "graphics-state.json") << "{ damaged";
    auto const damaged = call("list_graphics");
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().starts_with("Could not parse " + (data_.path() / "graphics-state.json").string()));
    EXPECT_TRUE(app_.calls().empty());
}

// The state file keeps the names of skipped graphics, while the configuration holds the ids
// skipped now. A row needs both: Moon is in the two and is listed as not_here without a size, Sun
// is in the state alone and is left out.
TEST_F(GraphicsCommands, ListOffersTheGraphicsSkippedNow) {
    auto const skipped = parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
    GraphicsState state;
    state.skipped.push_back({skipped, "Night/Moon.svg", "Moon", "Night"});
    state.skipped.push_back({new_uuid_v4(), "Sun.svg", "Sun", "My Uploads"});  // restored since
    ASSERT_TRUE(save_graphics_state(state));
    ASSERT_TRUE(update_config([&](AppConfig& config) { config.skippedGraphicIds = {skipped}; }));
    EXPECT_EQ(call("list_graphics"),
              R"([{"path":"Night/Moon.svg","name":"Moon","folder":"Night","sizeBytes":null,"status":"not_here",)"
              R"("reason":null,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}])");
}

TEST_F(GraphicsCommands, PreviewAnswersTheSvgTextOrNull) {
    write(folder() / "Holiday" / "Star.svg", "<svg>\"★\"</svg>");
    // At 3,000,001 bytes the graphic exists but is too large to preview, and the page gets null
    // instead of an error.
    write(folder() / "Big.svg", std::string(3'000'001, ' '));
    // The answer is JSON, so the quotes in the SVG come back escaped while the star stays as
    // UTF-8.
    EXPECT_EQ(call("graphic_preview", R"({"path":"Holiday/Star.svg"})"), R"("<svg>\"★\"</svg>")");
    EXPECT_EQ(call("graphic_preview", R"({"path":"Big.svg"})"), "null");
    // This path leads back to an existing file in the folder and is refused all the same: going
    // through the parent is not accepted, even when it ends inside.
    EXPECT_EQ(call("graphic_preview", R"({"path":"../Zelvane/Big.svg"})"),
              error("That graphic is not in the graphics folder."));
    EXPECT_EQ(call("graphic_preview", R"({"path":"Gone.svg"})"),
              error("That graphic is no longer in the graphics folder."));
    EXPECT_EQ(call("graphic_preview", R"({"path":7})"),
              error("invalid args `path` for command `graphic_preview`: invalid type: integer `7`, expected a string"));
    EXPECT_TRUE(followups_.empty());
    EXPECT_TRUE(app_.calls().empty());
}

TEST_F(GraphicsCommands, OpenAndRevealHandTheResolvedFileToTheDesktop) {
    write(folder() / "Holiday" / "Star.svg", "<svg/>");
    // The link is opened as the file it points to, so the recorded path is that of Star.svg.
    fs::create_symlink(folder() / "Holiday" / "Star.svg", folder() / "Link.svg");
    EXPECT_EQ(call("open_graphic", R"({"path":"Link.svg"})"), "null");
    EXPECT_EQ(call("reveal_graphic", R"({"path":"Holiday/Star.svg"})"), "null");
    auto const star = (folder() / "Holiday" / "Star.svg").string();
    EXPECT_EQ(followups_, (std::vector<std::string>{"open " + star + " after 0", "reveal " + star + " after 0"}));

    // Nothing reaches the desktop for a path that is refused.
    followups_.clear();
    // The path ends in .svg, so a check of the ending alone would let it through.
    EXPECT_EQ(call("open_graphic", R"({"path":"/etc/passwd.svg"})"), error("That graphic is not in the graphics folder."));
    EXPECT_EQ(call("reveal_graphic", R"({"path":"Gone.svg"})"),
              error("That graphic is no longer in the graphics folder."));
    EXPECT_TRUE(followups_.empty());

    refuse_opening();
    EXPECT_EQ(call("open_graphic", R"({"path":"Link.svg"})"),
              error("Could not open the graphic: no application is registered for this file"));
    EXPECT_EQ(call("reveal_graphic", R"({"path":"Link.svg"})"),
              error("Could not show the graphic: no application is registered for this file"));
    EXPECT_TRUE(app_.calls().empty());
}

TEST_F(GraphicsCommands, FolderCommandsCreateTheFolderThenOpenIt) {
    auto const archive = data_.path() / "Removed graphics";
    EXPECT_EQ(call("open_graphics_folder"), "null");
    EXPECT_EQ(call("open_removed_graphics"), "null");
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(fs::is_directory(archive));
    // Removed graphics are private to the user: mode 0700, with no access for group or others.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(followups_,
              (std::vector<std::string>{"open " + folder().string() + " after 0", "open " + archive.string() + " after 0"}));

    refuse_opening();
    EXPECT_EQ(call("open_graphics_folder"),
              error("Could not open the graphics folder: no application is registered for this file"));
    EXPECT_EQ(call("open_removed_graphics"),
              error("Could not open the Removed graphics folder: no application is registered for this file"));

    // A file where the folder should be cannot become a folder.
    fs::remove_all(folder());
    // Both folders have to go first, since a file cannot be created where a directory of that name
    // stands. Error 20 is ENOTDIR on Linux.
    fs::remove_all(archive);
    write(folder(), "not a folder");
    write(archive, "not a folder");
    EXPECT_EQ(call("open_graphics_folder"), error("Could not create the graphics folder: Not a directory (os error 20)"));
    EXPECT_EQ(call("open_removed_graphics"),
              error("Could not create the Removed graphics folder: Not a directory (os error 20)"));
    EXPECT_TRUE(app_.calls().empty());
}

TEST_F(GraphicsCommands, RestoreReleasesSkippedGraphicsThenTellsThePageAndSyncs) {
    ASSERT_TRUE(update_config([](AppConfig& config) { config.skippedGraphicIds = {new_uuid_v4(), new_uuid_v4()}; }));
    EXPECT_EQ(call("restore_skipped_graphics"), "2");
    EXPECT_TRUE(config().skippedGraphicIds.empty());

    // With nothing skipped the file is left alone, and the page and the scheduler still hear of it.
    auto const before = fs::last_write_time(data_.path() / "config.json");
    auto const text = config_text();
    EXPECT_EQ(call("restore_skipped_graphics"), "0");
    EXPECT_EQ(config_text(), text);
    // The time is compared as well as the text, since rewriting the same bytes would leave the
    // text equal.
    EXPECT_EQ(fs::last_write_time(data_.path() / "config.json"), before);
    EXPECT_EQ(app_.events(), (std::vector<std::string>{"state-changed", "state-changed"}));
    // The numbers follow the page events: the page hears of each restore before the sync is asked
    // for.
    EXPECT_EQ(followups_, (std::vector<std::string>{"manual after 1", "manual after 2"}));
}

TEST_F(GraphicsCommands, RestoreOfOneSkippedGraphicReleasesOnlyThatOne) {
    auto const kept = new_uuid_v4();
    auto const restored = new_uuid_v4();
    ASSERT_TRUE(update_config([&](AppConfig& config) { config.skippedGraphicIds = {kept, restored}; }));
    auto const args = R"({"id":")" + to_string(restored) + R"("})";
    EXPECT_EQ(call("restore_skipped_graphics", args), "1");
    EXPECT_EQ(config().skippedGraphicIds, std::set<Uuid>{kept});
    // The id has been released by now, so nothing matches and the count is 0, yet a sync is asked
    // for again. The malformed id after it is refused as an argument and adds no follow-up.
    EXPECT_EQ(call("restore_skipped_graphics", args), "0");
    EXPECT_EQ(call("restore_skipped_graphics", R"({"id":"not an id"})"),
              error("invalid args `id` for command `restore_skipped_graphics`: invalid value: string \"not an id\", "
                    "expected a UUID"));
    EXPECT_EQ(config().skippedGraphicIds, std::set<Uuid>{kept});
    EXPECT_EQ(followups_, (std::vector<std::string>{"manual after 1", "manual after 2"}));
}

TEST_F(GraphicsCommands, SwitchSavesTheChoiceAndSyncsOnlyWhenOn) {
    // The cases share one fixture and run in order, so the follow-ups add up. Switching off is
    // event 1 without a sync; switching on is event 2 with "manual after 2"; switching on again
    // stores the same value but is event 3 with "manual after 3".
    struct Case {
        std::string_view args;
        CommandAnswer answer;
        bool stored;
        std::vector<std::string> followups;
    };
    Case const cases[] = {
        {R"({"enabled":false})", "false", false, {}},
        {R"({"enabled":true})", "true", true, {"manual after 2"}},
        {R"({"enabled":true})", "true", true, {"manual after 2", "manual after 3"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call("set_graphics_sync", c.args), c.answer);
        EXPECT_EQ(config().syncGraphics, c.stored);
        EXPECT_EQ(followups_, c.followups);
    }
    EXPECT_EQ(app_.events().size(), 3u);
}

TEST_F(GraphicsCommands, FailedConfigurationUpdateHasNoFollowUp) {
    // Both commands depend on the configuration update, and a file that does not parse stops them
    // before the page or the scheduler hears anything.
    std::ofstream(data_.path() / "config.json") << "{ damaged";
    for (auto [name, args] : {std::pair{"restore_skipped_graphics", "{}"}, std::pair{"set_graphics_sync", R"({"enabled":true})"}}) {
        SCOPED_TRACE(name);
        auto const answer = call(name, args);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().starts_with("Could not parse " + (data_.path() / "config.json").string()))
            << answer.error();
    }
    // The configuration is still damaged, yet the missing argument is what gets reported:
    // arguments are checked before a fault in the file can surface.
    EXPECT_EQ(call("set_graphics_sync", R"({})"),
              error("invalid args `enabled` for command `set_graphics_sync`: command set_graphics_sync missing "
                    "required key enabled"));
    EXPECT_TRUE(app_.calls().empty());
    EXPECT_TRUE(followups_.empty());
}

}  // namespace
}  // namespace zvn
