/*
 * Dispatches calls to a CommandFrame built from name and handler pairs and checks the text that
 * comes back for each call id. Results arrive through the delivery callback, possibly on another
 * thread, so an Answers object stores them under a lock and lets the test block until a given id
 * is present. Handlers return JSON text or an error string, and the tests cover name lookup,
 * argument reading, blocked handlers and exceptions.
 */
#include "commands/command_frame.h"

#include <future>
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

namespace zvn {
namespace {

// Collects answers by call id; a test waits for the ids it expects.
class Answers {
public:
    // The callback keeps a pointer to this object, so each test declares Answers before the frame,
    // which destroys it after the frame.
    CommandFrame::Deliver deliver() {
        return [this](std::uint64_t id, CommandAnswer answer) {
            std::lock_guard lock(mutex_);
            // emplace keeps the first answer for an id; a second delivery of the same id would
            // leave no trace here.
            answers_.emplace(id, std::move(answer));
            changed_.notify_all();
        };
    }
    // Blocks without a time limit, so an id that is never answered hangs the test. The predicate
    // also finds answers that arrived before the wait began.
    CommandAnswer wait(std::uint64_t id) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return answers_.contains(id); });
        return answers_.at(id);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, CommandAnswer> answers_;
};

TEST(CommandFrame, UnknownNameIsAnsweredWithTheNameAsCalled) {
    Answers answers;
    CommandFrame frame({{"sync_now", [](CommandArgs const&) -> CommandAnswer { return "null"; }}}, answers.deliver());
    frame.dispatch(1, "Sync_now", "{}");
    frame.dispatch(2, "sync_nowx", "{}");
    frame.dispatch(3, "sync_now", "{}");
    EXPECT_EQ(answers.wait(1), std::unexpected(std::string{"Command Sync_now not found"}));
    EXPECT_EQ(answers.wait(2), std::unexpected(std::string{"Command sync_nowx not found"}));
    EXPECT_EQ(answers.wait(3), CommandAnswer{"null"});
}

TEST(CommandFrame, ArgumentsAreReadByKeyWithTheInvalidArgsText) {
    struct Case {
        std::string_view name, command, args;
        CommandAnswer answer;
    };
    auto const rename = [](CommandArgs const& a) -> CommandAnswer {
        // The lambda names only the key; the command name in the expected error text comes from
        // the arguments object.
        auto name = a.text("name");
        if (!name) return std::unexpected(name.error());
        return "\"" + *name + "\"";
    };
    auto const graphics = [](CommandArgs const& a) -> CommandAnswer {
        auto enabled = a.boolean("enabled");
        if (!enabled) return std::unexpected(enabled.error());
        return *enabled ? "true" : "false";
    };
    auto const folder = [](CommandArgs const& a) -> CommandAnswer {
        auto id = a.optional_uuid("id");
        if (!id) return std::unexpected(id.error());
        // Two layers: the outer one holds a read error, the inner one is empty for an absent or
        // null id, which answers null.
        return id->has_value() ? "\"" + **id + "\"" : "null";
    };
    Case const cases[] = {
        {"missing key", "rename_device", "{}",
         std::unexpected(std::string{"invalid args `name` for command `rename_device`: command rename_device missing "
                                     "required key name"})},
        {"no argument object", "rename_device", "null",
         std::unexpected(std::string{"invalid args `name` for command `rename_device`: command rename_device missing "
                                     "required key name"})},
        {"extra keys ignored", "rename_device", R"({"name":"Desk","other":1})", "\"Desk\""},
        {"text for a boolean", "set_graphics_sync", R"({"enabled":"true"})",
         std::unexpected(std::string{"invalid args `enabled` for command `set_graphics_sync`: invalid type: string "
                                     "\"true\", expected a boolean"})},
        {"absent uuid", "open_projects_folder", "{}", "null"},
        {"null uuid", "open_projects_folder", R"({"id":null})", "null"},
        {"braced uuid", "open_projects_folder", R"({"id":"{7D444840-9DC0-11D1-B245-5FFDCE74FAD2}"})",
         "\"7d444840-9dc0-11d1-b245-5ffdce74fad2\""},
        {"not a uuid", "open_projects_folder", R"({"id":"abc"})",
         std::unexpected(std::string{"invalid args `id` for command `open_projects_folder`: invalid value: string "
                                     "\"abc\", expected a UUID"})},
    };
    Answers answers;
    CommandFrame frame({{"rename_device", rename}, {"set_graphics_sync", graphics}, {"open_projects_folder", folder}},
                       answers.deliver());
    std::uint64_t id = 0;
    // The calls all go out before the first wait. The second loop restarts the counter, so case n
    // is compared with id n in whatever order the handlers finish.
    for (auto const& c : cases) frame.dispatch(++id, c.command, std::string{c.args});
    id = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answers.wait(++id), c.answer);
    }
}

TEST(CommandFrame, AWaitingCommandDoesNotHoldUpOthers) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Answers answers;
    CommandFrame frame({{"sync_now", [&](CommandArgs const&) -> CommandAnswer { released.wait(); return "{}"; }},
                        {"app_snapshot", [](CommandArgs const&) -> CommandAnswer { return "{}"; }}},
                       answers.deliver(), 4);
    frame.dispatch(1, "sync_now", "{}");
    frame.dispatch(2, "sync_now", "{}");
    frame.dispatch(3, "app_snapshot", "{}");
    // This wait must come before set_value: both sync handlers are still blocked on released, so
    // answer 3 shows that they do not hold it up.
    EXPECT_EQ(answers.wait(3), CommandAnswer{"{}"}) << "answered while two syncs wait";
    release.set_value();
    EXPECT_EQ(answers.wait(1), CommandAnswer{"{}"});
    EXPECT_EQ(answers.wait(2), CommandAnswer{"{}"});
}

TEST(CommandFrame, ACommandThatThrowsStillAnswersItsCall) {
    Answers answers;
    // The text of a std::exception is quoted and escaped in the answer, while a thrown int leaves
    // only the task number, which equals the call id.
    CommandFrame frame({{"boom", [](CommandArgs const&) -> CommandAnswer { throw std::runtime_error("bad \"x\""); }},
                        {"odd", [](CommandArgs const&) -> CommandAnswer { throw 7; }}},
                       answers.deliver(), 1);
    frame.dispatch(1, "boom", "{}");
    frame.dispatch(2, "odd", "{}");
    EXPECT_EQ(answers.wait(1), std::unexpected(std::string{R"(task 1 panicked with message "bad \"x\"")"}));
    EXPECT_EQ(answers.wait(2), std::unexpected(std::string{"task 2 panicked"}));
}

}  // namespace
}  // namespace zvn
