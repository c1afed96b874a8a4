#pragma once

// The frame every page command runs in: the name is matched on the main thread, which only hands
// the call to a pool thread; the command reads its arguments by key, does its work there, and
// answers one JSON value or one sentence. A slow command (sync_now waits for a whole sync) holds
// one pool thread and never the window.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/page_bridge.h"

namespace zvn {

// The argument object of one call, read by key. Errors are the whole answer of the call:
// "invalid args `{key}` for command `{command}`: {reason}".
class CommandArgs {
public:
    CommandArgs(std::string_view command, std::string_view args_json);
    CommandArgs(CommandArgs&&) noexcept;
    ~CommandArgs();

    [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) const;
    [[nodiscard]] std::expected<bool, std::string> boolean(std::string_view key) const;
    // Null and an absent key both mean no text.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    // Null and an absent key both mean no id; the value comes back as hyphenated lower-case text.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_uuid(std::string_view key) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct Command {
    std::string_view name;
    std::function<CommandAnswer(CommandArgs const&)> run;
};

// "Command {} not found", naming the command exactly as called.
[[nodiscard]] std::string command_not_found(std::string_view name);

class CommandFrame {
public:
    using Deliver = std::function<void(std::uint64_t call_id, CommandAnswer answer)>;

    // `deliver` is called on a pool thread (or, for an unknown name, on the calling thread).
    CommandFrame(std::vector<Command> table, Deliver deliver, std::size_t max_threads = 16);
    ~CommandFrame();  // waits for running commands; the program never gets here, tests do

    // Main thread: starts the command's task and returns at once. An unknown name is answered
    // with the not-found error and runs nothing.
    void dispatch(std::uint64_t call_id, std::string_view name, std::string args_json);

private:
    void run_call(Command const& command, std::uint64_t call_id, std::string const& args_json);
    void worker();

    std::vector<Command> table_;
    Deliver deliver_;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::uint64_t next_task_ = 1;
    bool stopping_ = false;
};

}  // namespace zvn
