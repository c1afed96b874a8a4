// The saved-project commands as the page reaches them: by name from the table, against a real
// data folder and projects folder, with the desktop's opener recorded.

#include "commands/project_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "support/computer_fixture.h"
#include "support/fake_app_handle.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// Two valid ids that differ in the last digit. The first names the tracked project; the second
// names no project and serves for a lookup that must fail.
constexpr std::string_view ProjectId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view OtherId = "67e55044-10b1-426f-9247-bb680e5fe0c9";

class ProjectCommands : public test::ComputerFixture {
protected:
    // Builds the table anew and finds the row by name. An unknown name comes back as an error, so
    // a renamed command fails a comparison instead of reading past the table.
    CommandAnswer call(std::string_view name, std::string_view args = "{}") {
        auto const table = command_table(context_);
        auto const row = std::ranges::find(table, name, &Command::name);
        if (row == table.end()) return std::unexpected("no row " + std::string(name));
        return row->run(CommandArgs{name, args});
    }
    void write_state(std::string_view text) { std::ofstream(data_.path() / "projects-state.json") << text; }
    // Three file entries give fileCount 3 although two of them share an id, so entries are
    // counted, not distinct ids. The folder goes into the JSON unescaped and must not hold quotes
    // or backslashes.
    std::string tracked_state(std::string_view folder) {
        return std::string(R"({"deviceId":null,"projects":[{"id":")") + std::string(ProjectId) +
               R"(","title":"Garden sign","folder":")" + std::string(folder) +
               R"(","url":"https://zelvane.com/projects/garden-sign","files":[{"id":")" + std::string(ProjectId) +
               R"(","path":"a.svg"},{"id":")" + std::string(OtherId) + R"(","path":"b.svg"},{"id":")" +
               std::string(ProjectId) + R"(","path":"c.svg"}],"missing":2}]})";
    }

    // Members are initialized in this order, and it matters: the folder path comes from home_, the
    // environment variable from that path, and the context refers to members above it.
    test::TempDir home_;
    fs::path const projects_ = home_.path() / "Zelvane Projects";
    test::ScopedEnv projects_env_{"ZVN_PROJECTS_DIR", projects_.string()};
    test::FakeAppHandle app_;
    std::vector<std::string> followups_;
    // Starts out as success. A test sets an error here, and the opener, which reads it when
    // called, returns it from then on.
    std::expected<void, std::string> open_result_;
    CommandContext context_{
        .app = app_,
        .credentials = credentials_,
        .clock = clock_,
        .request_sync = [this](SyncTrigger kind) {
            // Adds the number of page events so far, which shows whether the page was told before
            // the sync was asked for.
            followups_.push_back(std::string(sync_trigger_name(kind)) + " after " + std::to_string(app_.events().size()));
        },
        .open_path = [this](std::filesystem::path const& path) -> std::expected<void, std::string> {
            followups_.push_back("open " + path.string());
            return open_result_;
        },
    };
};

TEST_F(ProjectCommands, ListsTheTrackedProjectsOrNothing) {
    EXPECT_EQ(call("list_projects"), "[]");
    EXPECT_FALSE(fs::exists(data_.path() / "projects-state.json"));

    write_state(tracked_state("Garden sign (2)"));
    // The x delimiter is needed because the folder name ends in a parenthesis followed by a quote,
    // which would end a plain raw string.
    EXPECT_EQ(call("list_projects"),
              std::string(R"([{"id":")") + std::string(ProjectId) +
                  R"x(","title":"Garden sign","folder":"Garden sign (2)","url":"https://zelvane.com/projects/garden-sign","fileCount":3,"missing":2}])x");

    // A state that does not parse lists nothing here, while opening a project names the fault.
    write_state("{");
    EXPECT_EQ(call("list_projects"), "[]");
    auto const opened = call("open_projects_folder", R"({"id":")" + std::string(ProjectId) + R"("})");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Could not parse " + (data_.path() / "projects-state.json").string() + ": "))
        << opened.error();
    EXPECT_TRUE(app_.calls().empty());
}

TEST_F(ProjectCommands, OpensTheProjectsFolderOrOneProjectsFolderCreatingIt) {
    write_state(tracked_state("Garden sign"));
    EXPECT_EQ(call("open_projects_folder", R"({"id":null})"), "null");
    EXPECT_TRUE(fs::is_directory(projects_));
    EXPECT_EQ(call("open_projects_folder"), "null");  // no key: the projects folder too

    // The user deleted the project's folder: it comes back empty.
    EXPECT_EQ(call("open_projects_folder", R"({"id":")" + std::string(ProjectId) + R"("})"), "null");
    EXPECT_TRUE(fs::is_directory(projects_ / "Garden sign"));
    std::string const base = "open " + projects_.string();
    EXPECT_EQ(followups_, (std::vector<std::string>{base, base, base + "/Garden sign"}));

    EXPECT_EQ(call("open_projects_folder", R"({"id":")" + std::string(OtherId) + R"("})"),
              CommandAnswer(std::unexpected("That project is not on this computer.")));
    EXPECT_EQ(call("open_projects_folder", R"({"id":"not a uuid"})").error().find("invalid args `id`"), 0u);

    open_result_ = std::unexpected("no file manager");
    EXPECT_EQ(call("open_projects_folder"), CommandAnswer(std::unexpected("Could not open the folder: no file manager")));
    EXPECT_TRUE(app_.calls().empty());
}

TEST_F(ProjectCommands, NeverOpensAFolderNamedOutsideTheProjectsFolder) {
    // Two steps up lead out of the projects folder. The name comes from the state file, so it is
    // checked before use, and the answer is the same as for an unknown project.
    write_state(tracked_state("../../etc"));
    EXPECT_EQ(call("open_projects_folder", R"({"id":")" + std::string(ProjectId) + R"("})"),
              CommandAnswer(std::unexpected("That project is not on this computer.")));
    EXPECT_TRUE(followups_.empty());
}

TEST_F(ProjectCommands, FolderCreationFailuresAreNamed) {
    std::ofstream(home_.path() / "file") << "";
    // A plain file stands where the parent folder would be, so nothing can be created below it.
    // The variable is read when the command runs, which lets this inner value replace the
    // fixture's.
    test::ScopedEnv blocked{"ZVN_PROJECTS_DIR", (home_.path() / "file" / "Projects").string()};
    auto const answer = call("open_projects_folder");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Could not create the projects folder: ")) << answer.error();

    // This archive lies in the data folder and so is not touched by the blocked projects path.
    EXPECT_EQ(call("open_removed_projects"), "null");
    EXPECT_TRUE(fs::is_directory(data_.path() / "Removed projects"));
    EXPECT_EQ(followups_.back(), "open " + (data_.path() / "Removed projects").string());
    // fs::remove takes a directory only when it is empty, as it is here, and frees the name for
    // the file that then blocks the folder.
    fs::remove(data_.path() / "Removed projects");
    std::ofstream(data_.path() / "Removed projects") << "";
    auto const archive = call("open_removed_projects");
    ASSERT_FALSE(archive);
    EXPECT_TRUE(archive.error().starts_with("Could not create the Removed projects folder: ")) << archive.error();
}

TEST_F(ProjectCommands, SwitchesDownloadsAndAsksForASyncOnlyWhenOn) {
    // Switching off sends event 1 and asks for no sync; the two calls that switch on send events 2
    // and 3, each followed by a request.
    EXPECT_EQ(call("set_projects_sync", R"({"enabled":false})"), "false");
    EXPECT_FALSE(config().syncProjects);
    EXPECT_EQ(app_.events().size(), 1u);
    EXPECT_TRUE(followups_.empty());

    EXPECT_EQ(call("set_projects_sync", R"({"enabled":true})"), "true");
    EXPECT_TRUE(config().syncProjects);
    auto const text = config_text();
    EXPECT_EQ(call("set_projects_sync", R"({"enabled":true})"), "true");  // already on: nothing rewritten
    EXPECT_EQ(config_text(), text);
    EXPECT_EQ(followups_, (std::vector<std::string>{"manual after 2", "manual after 3"}));

    // The text "true" is not taken for a boolean, and the event count of three below shows that a
    // refused call tells the page nothing.
    auto const wrong = call("set_projects_sync", R"({"enabled":"true"})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().find("invalid args `enabled` for command `set_projects_sync`"), 0u);
    EXPECT_EQ(app_.events().size(), 3u);
}

}  // namespace
}  // namespace zvn
