/*
 * Checks that paths are compared as text, component by component and with letter case respected,
 * once the empty components left by doubled or trailing slashes are dropped.
 */
#include "base/path_compare.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zvn {
namespace {

TEST(PathCompare, WithinIsAComponentPrefix) {
    struct Case {
        std::string_view name, path, root;
        bool within;
    };
    // `Zelvane Projects` starts with the root's characters but is a different component, so a bare
    // string prefix test would fail here. A path is within itself, and an empty root contains
    // nothing.
    constexpr Case cases[] = {
        {"file below", "/home/u/Zelvane/a.svg", "/home/u/Zelvane", true},
        {"deeper", "/home/u/Zelvane/Art/b/c.svg", "/home/u/Zelvane", true},
        {"the root itself", "/home/u/Zelvane", "/home/u/Zelvane", true},
        {"trailing slash on root", "/home/u/Zelvane/a.svg", "/home/u/Zelvane/", true},
        {"doubled slash", "/home/u//Zelvane/a.svg", "/home/u/Zelvane", true},
        {"sibling with the same start", "/home/u/Zelvane Projects/a.svg", "/home/u/Zelvane", false},
        {"other case", "/home/u/zelvane/a.svg", "/home/u/Zelvane", false},
        {"parent", "/home/u", "/home/u/Zelvane", false},
        {"empty root", "/home/u", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(path_is_within(std::string(c.path), std::string(c.root)), c.within);
    }
}

TEST(PathCompare, ComparableTextDropsEmptyComponents) {
    EXPECT_EQ(comparable_path("/a//b/"), "/a/b");
    EXPECT_EQ(comparable_path("a/b"), "a/b");
    // The root keeps its slash although it has no components left.
    EXPECT_EQ(comparable_path("/"), "/");
}

}  // namespace
}  // namespace zvn
