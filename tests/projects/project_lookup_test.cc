/*
 * Checks that sort_tracked_projects puts tracked projects into the service's order, with one
 * letter standing for a project on both sides.
 */
#include "projects/project_lookup.h"

#include <gtest/gtest.h>

namespace zvn {
namespace {

// The letter fills the first id byte, so a tracked and a listed project made from the same letter
// match by id.
Uuid id(char letter) {
    Uuid out;
    out.bytes[0] = static_cast<std::uint8_t>(letter);
    return out;
}

// The folder repeats the letter, which lets order() read the sorted result back as a string.
std::vector<TrackedProject> tracked(std::string_view letters) {
    std::vector<TrackedProject> out;
    for (char c : letters) out.push_back(TrackedProject{.id = id(c), .title = {}, .folder = std::string(1, c), .url = {}, .files = {}, .missing = 0});
    return out;
}

std::vector<RemoteProject> listed(std::string_view letters) {
    std::vector<RemoteProject> out;
    for (char c : letters) out.push_back(RemoteProject{.id = id(c), .slug = {}, .title = {}, .files = {}});
    return out;
}

std::string order(std::vector<TrackedProject> const& projects) {
    std::string out;
    for (auto const& project : projects) out += project.folder;
    return out;
}

TEST(ProjectOrder, FollowsTheServiceWithUnlistedProjectsLastInTheirOrder) {
    struct Case {
        std::string_view name, tracked, listed, expected;
    };
    // With "AXB" tracked and "BA" listed, B and A take the listed order and X goes last, although
    // it stood between them.
    constexpr Case cases[] = {
        {"the service's order", "ACB", "BAC", "BAC"},
        {"an unlisted project between listed ones", "AXB", "BA", "BAX"},
        {"two unlisted keep their order", "YAX", "A", "AYX"},
        {"an empty list changes nothing", "YX", "", "YX"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto projects = tracked(c.tracked);
        sort_tracked_projects(projects, listed(c.listed));
        EXPECT_EQ(order(projects), c.expected);
    }
}

}  // namespace
}  // namespace zvn
