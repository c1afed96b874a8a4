/*
 * Feeds project-list JSON through read_reply to read_projects_response and checks what is
 * accepted. The helper places its argument inside the files array of one fixed project, so the
 * tests vary just the file objects.
 */
#include "client/projects_records.h"

#include <gtest/gtest.h>

#include "support/read_reply.h"

namespace zvn {
namespace {

using test::read_reply;

std::string list_with_file(std::string_view file) {
    return R"({"projects":[{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","slug":"plan","title":"","files":[)" +
           std::string{file} + "]}]}";
}

TEST(ProjectsResponse, ReadsFilesWithOrWithoutMachine) {
    auto const reply = read_reply(
        list_with_file(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c9","source":"ready","filename":"a.lbrn","sizeBytes":3,"machine":null},)"
                       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0ca","source":"design","filename":"a.svg","sizeBytes":4,"machine":"Laser"})"),
        read_projects_response);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    ASSERT_EQ(reply->projects.size(), 1u);
    auto const& files = reply->projects[0].files;
    ASSERT_EQ(files.size(), 2u);
    // A null machine is as valid as a string and reads as nullopt, so a file without a machine
    // does not fail the list.
    EXPECT_EQ(files[0].machine, std::nullopt);
    EXPECT_EQ(files[1].machine, "Laser");
}

TEST(ProjectsResponse, ABadSizeMakesTheWholeListUnreadable) {
    for (auto const* size : {"-1", "1.5", "null"}) {
        SCOPED_TRACE(size);
        auto const file = R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c9","source":"ready","filename":"a","sizeBytes":)" +
                          std::string{size} + "}";
        // One bad size, such as -1, has to fail the whole reply; dropping that file and returning
        // the rest would not pass.
        EXPECT_FALSE(read_reply(list_with_file(file), read_projects_response).has_value());
    }
    EXPECT_FALSE(read_reply(R"({"projects":null})", read_projects_response).has_value());
}

}  // namespace
}  // namespace zvn
