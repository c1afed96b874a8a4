/*
 * Checks how the projects state is read from and written to projects-state.json, and the two
 * helpers beside it: the project list as JSON and the test for a plain folder name. The file tests
 * write raw text into a sandboxed data folder and load it, so defaults, refusals and error texts
 * are tested against the format on disk.
 */
#include "projects/projects_state.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/read_file.h"
#include "support/config_sandbox.h"

namespace zvn {
namespace {

constexpr char const* ProjectId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The extra text lands after the url inside the single project, so it must be empty or start with
// a comma. The closing brackets are added here.
std::string state_with(std::string_view extra) {
    return std::string(R"({"deviceId":null,"projects":[{"id":")") + ProjectId +
           R"(","title":"Sign","folder":"Sign","url":"https://zelvane.com/projects/sign")" + std::string(extra) +
           "}]}";
}

using ProjectsStateFile = test::ConfigSandbox;

TEST_F(ProjectsStateFile, ReadsWhatIsThereAndMissingAsEmpty) {
    auto const missing = load_projects_state();
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, ProjectsState{});
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "projects-state.json"));  // nothing written

    write_file("projects-state.json", "{}");
    EXPECT_EQ(load_projects_state(), ProjectsState{});

    // No `missing`: 0; an unknown key is skipped and gone after the next save.
    write_file("projects-state.json", state_with(R"(,"files":[{"id":")" + std::string(ProjectId) + R"(","path":"a.svg"}],"color":"red")"));
    auto state = load_projects_state();
    ASSERT_TRUE(state) << state.error();
    ASSERT_EQ(state->projects.size(), 1u);
    EXPECT_EQ(state->projects[0].missing, 0u);
    EXPECT_EQ(state->projects[0].files.size(), 1u);
    // The save writes the defaulted count out as 0 and leaves the unknown key behind, and loading
    // the result gives an equal state. The space after the colon in the search text belongs to the
    // written layout.
    ASSERT_TRUE(save_projects_state(*state));
    EXPECT_EQ(file_text("projects-state.json").find("color"), std::string::npos);
    EXPECT_NE(file_text("projects-state.json").find(R"("missing": 0)"), std::string::npos);
    EXPECT_EQ(load_projects_state(), *state);
}

TEST_F(ProjectsStateFile, ABadFileFailsWithItsPathAndTheReadersText) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view reader_text;
    };
    // An absent `missing` defaults to 0 but an explicit null is an error, and `files` has no
    // default at all. The case without valid JSON gives no reader text: searching for an empty
    // string succeeds at once, so just the prefix with the path is checked there.
    Case const cases[] = {
        {"no files", state_with(""), "missing field `files`"},
        {"null missing", state_with(R"(,"files":[],"missing":null)"), "invalid type: null"},
        {"null projects", R"({"projects":null})", "invalid type: null"},
        {"key twice", R"({"deviceId":null,"deviceId":null})", "duplicate field `deviceId`"},
        {"not JSON", "{", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_file("projects-state.json", c.text);
        auto const state = load_projects_state();
        ASSERT_FALSE(state);
        EXPECT_TRUE(state.error().starts_with("Could not parse " + (data_dir() / "projects-state.json").string() + ": "))
            << state.error();
        EXPECT_NE(state.error().find(c.reader_text), std::string::npos) << state.error();
    }
}

TEST_F(ProjectsStateFile, AFileOverTheStateFileCapIsNotRead) {
    write_file("projects-state.json", "{}");
    // Growing the valid "{}" to one byte over the cap makes size the reason for the refusal, and
    // the error says "read" where a bad text says "parse".
    std::filesystem::resize_file(data_dir() / "projects-state.json", StateFileMaxBytes + 1);  // sparse
    auto const state = load_projects_state();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), "Could not read " + (data_dir() / "projects-state.json").string() + ": it is larger than " +
                                 std::to_string(StateFileMaxBytes) + " bytes");
}

TEST(ProjectsState, ListsEveryTrackedFileAndTheMissingCount) {
    ProjectsState state;
    auto const id = parse_uuid(ProjectId).value();
    // The quotes in the title have to come out escaped. Three file entries give a fileCount of 3,
    // ready-to-run files included, and the missing count of 2 is passed on without being
    // subtracted.
    state.projects.push_back(TrackedProject{id, "Sign \"big\"", "Sign", "https://zelvane.com/projects/sign",
                                            {{id, "a.svg"}, {id, "b.svg"}, {id, "Ready to run/Laser/a.lbrn"}}, 2});
    EXPECT_EQ(project_list_json(state),
              std::string(R"([{"id":")") + ProjectId +
                  R"(","title":"Sign \"big\"","folder":"Sign","url":"https://zelvane.com/projects/sign","fileCount":3,"missing":2}])");
    EXPECT_EQ(project_list_json(ProjectsState{}), "[]");
}

TEST(ProjectsState, UsesOnlyOnePlainNameAsAFolder) {
    for (auto const* bad : {"", ".", "..", "../escape", "a/b", "/etc"}) EXPECT_FALSE(is_plain_folder_name(bad)) << bad;
    // The explicit length keeps the zero byte and the "b" behind it; built from the bare literal,
    // the string would end after "a".
    EXPECT_FALSE(is_plain_folder_name(std::string("a\0b", 3)));
    EXPECT_FALSE(is_plain_folder_name(std::string(256, 'a')));
    // Two leading dots are fine when more follows, since just the exact names "." and ".." are
    // refused. Letters beyond ASCII are accepted too.
    for (auto const* good : {"Sign", "..x", "Logo (2)", "café"}) EXPECT_TRUE(is_plain_folder_name(good)) << good;
}

}  // namespace
}  // namespace zvn
