/*
 * Runs page commands on a pool of threads that grows on demand. The calling thread matches the
 * name and queues the call; workers take calls in arrival order, parse the arguments, run the
 * command and hand its answer to deliver_. One mutex guards the queue, the idle count, the task
 * counter and the stop flag, and is released while a command runs. Argument readers return errors
 * as text, so a command can pass one on as its whole answer.
 */
#include "commands/command_frame.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/uuid.h"

namespace zvn {

using Json = nlohmann::json;

namespace {

// Describes a value for an invalid-type or invalid-value error. Text goes through dump(), so it
// appears quoted and escaped, and 5 appears as an integer.
std::string describe(Json const& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

}  // namespace

struct CommandArgs::Impl {
    std::string command;
    Json args;

    [[nodiscard]] std::string invalid(std::string_view key, std::string_view reason) const {
        return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
    }
    // The pointer leads into args, so it holds only while this Impl lives. Arguments that are not
    // an object, such as [1], count as lacking every key.
    [[nodiscard]] std::expected<Json const*, std::string> require(std::string_view key) const {
        if (args.is_object()) {
            if (auto const it = args.find(key); it != args.end()) return &*it;
        }
        return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command, key)));
    }
};

CommandArgs::CommandArgs(std::string_view command, std::string_view args_json)
    : impl_(std::make_unique<Impl>(Impl{std::string{command}, Json::parse(args_json, nullptr, false)})) {
    // Parsing is told not to throw, so malformed or empty text comes back as discarded. It becomes
    // an empty object, as null does: only a command that requires a key then fails.
    if (impl_->args.is_discarded() || impl_->args.is_null()) impl_->args = Json::object();
}
CommandArgs::CommandArgs(CommandArgs&&) noexcept = default;
CommandArgs::~CommandArgs() = default;

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
    auto value = impl_->require(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) {
        return std::unexpected(impl_->invalid(key, fmt::format("invalid type: {}, expected a string", describe(**value))));
    }
    return (*value)->get<std::string>();
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    auto value = impl_->require(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) {
        return std::unexpected(impl_->invalid(key, fmt::format("invalid type: {}, expected a boolean", describe(**value))));
    }
    return (*value)->get<bool>();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
    auto value = impl_->require(key);
    // Only the missing-key error is swallowed; a value of the wrong type still fails the call.
    if (!value || (*value)->is_null()) return std::optional<std::string>{};
    if (!(*value)->is_string()) {
        return std::unexpected(impl_->invalid(key, fmt::format("invalid type: {}, expected a string", describe(**value))));
    }
    return std::optional<std::string>{(*value)->get<std::string>()};
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_uuid(std::string_view key) const {
    auto value = impl_->require(key);
    if (!value || (*value)->is_null()) return std::optional<std::string>{};
    if (!(*value)->is_string()) {
        return std::unexpected(impl_->invalid(key, fmt::format("invalid type: {}, expected a UUID", describe(**value))));
    }
    auto id = parse_uuid((*value)->get<std::string>());
    if (!id) {
        return std::unexpected(impl_->invalid(key, fmt::format("invalid value: {}, expected a UUID", describe(**value))));
    }
    return std::optional<std::string>{to_string(*id)};
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

// At least one thread must be allowed: with a bound of 0, dispatch would start none and queued
// calls would wait for good.
CommandFrame::CommandFrame(std::vector<Command> table, Deliver deliver, std::size_t max_threads)
    : table_(std::move(table)), deliver_(std::move(deliver)), max_threads_(std::max<std::size_t>(max_threads, 1)) {}

CommandFrame::~CommandFrame() {
    {
        // Set under the lock, so a worker cannot check the flag, miss the change and sleep through
        // the wake-up. Calls still queued are run before the workers leave.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void CommandFrame::dispatch(std::uint64_t call_id, std::string_view name, std::string args_json) {
    auto const it = std::ranges::find(table_, name, &Command::name);
    if (it == table_.end()) {
        deliver_(call_id, std::unexpected(command_not_found(name)));
        return;
    }
    // A woken worker stays counted as idle until it has the lock. With one idle thread and neither
    // call taken yet, two quick calls show 1 queued against 1 idle, then 2 against 1, and the
    // second starts a thread.
    std::lock_guard lock(mutex_);
    queue_.push_back([this, &command = *it, call_id, args = std::move(args_json)] { run_call(command, call_id, args); });
    // A waiting command (sync_now) must never keep a quick one (app_snapshot) from starting, so a
    // thread is added whenever the queued calls outnumber the idle threads, up to the bound.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) threads_.emplace_back([this] { worker(); });
    wake_.notify_one();
}

void CommandFrame::run_call(Command const& command, std::uint64_t call_id, std::string const& args_json) {
    std::uint64_t task = 0;
    {
        std::lock_guard lock(mutex_);
        // Counts the calls that began running, from 1; it appears only when a command throws.
        task = next_task_++;
    }
    CommandAnswer answer;
    // A command that throws must still answer its call, or the page's promise would hang.
    try {
        answer = command.run(CommandArgs{command.name, args_json});
    } catch (std::exception const& e) {
        answer = std::unexpected(fmt::format("task {} panicked with message {}", task, Json(e.what()).dump()));
    } catch (...) {
        answer = std::unexpected(fmt::format("task {} panicked", task));
    }
    deliver_(call_id, std::move(answer));
}

void CommandFrame::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, nothing left to run
        auto job = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked for the job: run_call takes the same mutex, and other calls must be able to
        // queue and start meanwhile.
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace zvn
