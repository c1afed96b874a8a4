/*
 * Decides by target which levels are logged, formats each record as one redacted line and appends
 * it to the rotating file through spdlog. `log_at` asks `log_enabled` first and then calls
 * `write_log_record`, which serves the tap and the target's logger. Until `init_logging` installs
 * the sink no logger is made, so only a tap gets records. The state's mutex guards the sink, the
 * loggers and the tap, and is released before anything is written.
 */
#include "logging/logging.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "logging/log_file_writer.h"
#include "logging/redact.h"
#include "platform/os_error.h"
#include "platform/private_folder.h"

namespace zvn {
namespace {

constexpr std::string_view LoggingTarget = "zvn_desktop_lib::logging";

struct TargetLevel {
    std::string_view target;
    // The most verbose level that still passes for this target.
    LogLevel lowest;
};

// The network layers are chatty at Info (every connection, every TLS handshake); only their
// warnings and errors are worth a line in a log that users send to support.
constexpr std::array TargetLevels = {
    TargetLevel{ProgramTarget, LogLevel::Info},
    TargetLevel{HttpClientTarget, LogLevel::Warn},
    TargetLevel{HttpProtocolTarget, LogLevel::Warn},
};
constexpr LogLevel DefaultLevel = LogLevel::Info;
// Nothing is ever written below Info, whatever a target asks for.
constexpr LogLevel MostVerbose = LogLevel::Info;

// After the shared prefix the target must end or go on with "::": "curl::protocol" is below
// "curl", while "curlx" is not.
bool is_at_or_below(std::string_view target, std::string_view parent) {
    if (!target.starts_with(parent)) return false;
    return target.size() == parent.size() || target.substr(parent.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return spdlog::level::err;
        case LogLevel::Warn: return spdlog::level::warn;
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Debug: return spdlog::level::debug;
        case LogLevel::Trace: return spdlog::level::trace;
    }
    return spdlog::level::info;
}

// Critical has no counterpart in `LogLevel` and becomes Error; other values without one become
// Info.
LogLevel from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err: return LogLevel::Error;
        case spdlog::level::warn: return LogLevel::Warn;
        case spdlog::level::debug: return LogLevel::Debug;
        case spdlog::level::trace: return LogLevel::Trace;
        default: return LogLevel::Info;
    }
}

std::string_view view(spdlog::string_view_t text) { return {text.data(), text.size()}; }

// The only output: one whole line per record, written while base_sink holds its mutex, so lines
// of different threads never interleave and the rotation check always sees whole lines.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RotatingFileSink(std::unique_ptr<LogFileWriter> writer) : writer_(std::move(writer)) {}

protected:
    void sink_it_(spdlog::details::log_msg const& msg) override {
        std::string line = format_log_line(msg.time, from_spdlog(msg.level), view(msg.logger_name), view(msg.payload));
        // Needed for rotation too: the writer starts a new file only when the last byte written
        // was a line feed.
        line.push_back('\n');
        // spdlog's error handler reports a failed write on stderr; the record is lost and the
        // caller goes on.
        if (auto written = writer_->write_all(line); !written) throw spdlog::spdlog_ex(written.error());
    }
    void flush_() override {}  // every write already went to the file

private:
    std::unique_ptr<LogFileWriter> writer_;
};

struct LogState {
    std::mutex mutex;
    std::shared_ptr<RotatingFileSink> sink;
    // One spdlog logger per target, all sharing the sink: spdlog calls a logger's name what we
    // call the target.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    LogTap tap;
};

// Never destroyed: detached threads and the crash hook may log while the process exits.
LogState& state() {
    static auto* const instance = new LogState;
    return *instance;
}

// The caller holds the state's mutex and has checked that the sink is set, because a logger keeps
// the sink it was built with and is reused for every later record of its target.
std::shared_ptr<spdlog::logger> logger_for(LogState& s, std::string_view target) {
    if (auto found = s.loggers.find(target); found != s.loggers.end()) return found->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), s.sink);
    logger->set_level(spdlog::level::trace);  // the level filter ran before the record got here
    s.loggers.emplace(std::string(target), logger);
    return logger;
}

std::string current_thread_name() {
    // Linux limits thread names to 16 bytes with the terminator, so they fit.
    std::array<char, 32> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return "?";
    return name.data();
}

std::string describe_crash() {
    std::string where = fmt::format("thread '{}' ({})", current_thread_name(), ::gettid());
    // Inside a terminate handler this is the uncaught exception. It is null when terminate was
    // called for another reason, such as destroying a joinable `std::thread`.
    std::exception_ptr error = std::current_exception();
    if (!error) return where + " terminated without an active exception";
    try {
        // Rethrowing is the way to get from an `exception_ptr` to the object and its message.
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        return fmt::format("{} terminated by an uncaught exception: {}", where, e.what());
    } catch (...) {
        return where + " terminated by an uncaught exception of unknown type";
    }
}

std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void log_crash_hook() {
    log_error(LoggingTarget, "panic: {}", describe_crash());
    if (previous_terminate) previous_terminate();
    // A terminate handler must not return, so this covers a missing previous handler or one that
    // comes back.
    std::abort();
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
    }
    return "INFO";
}

LogLevel log_level_for_target(std::string_view target) {
    LogLevel level = DefaultLevel;
    std::size_t best = 0;
    for (auto const& entry : TargetLevels) {
        // The longest matching entry wins, whatever the table's order: "curl::protocol::x" matches
        // "curl" (4 characters) and "curl::protocol" (14), and takes the level of the latter.
        if (entry.target.size() >= best && is_at_or_below(target, entry.target)) {
            best = entry.target.size();
            level = entry.lowest;
        }
    }
    // Levels grow with verbosity, so the minimum is the stricter one: a Debug entry (4) would be
    // cut to Info (3), while Warn (2) stays.
    return std::min(level, MostVerbose);
}

bool log_enabled(LogLevel level, std::string_view target) {
    // A smaller value is more severe: where Warn (2) is the limit, Error (1) and Warn pass and
    // Info (3) is dropped.
    return level <= log_level_for_target(target);
}

std::string format_log_line(std::chrono::system_clock::time_point at, LogLevel level, std::string_view target,
                            std::string_view message) {
    using namespace std::chrono;
    // Rounding down, also for times before 1970, keeps the time of day from going negative. For
    // example, 90061.9 seconds after the epoch become 90061: day 1 and a rest of 3661 seconds,
    // written as 1970-01-02T01:01:01Z.
    auto secs = floor<seconds>(at);
    auto day = floor<days>(secs);
    year_month_day date{day};
    hh_mm_ss time{secs - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {:<5} {} {}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), log_level_name(level), target,
                       redact_log_text(message));
}

void write_log_record(LogLevel level, std::string_view target, std::string_view message) {
    auto& s = state();
    std::shared_ptr<spdlog::logger> logger;
    LogTap tap;
    {
        // Tap and logger are only copied under the lock and used after it. A tap that logs or
        // calls `set_log_tap` would otherwise deadlock here.
        std::lock_guard lock(s.mutex);
        tap = s.tap;
        if (s.sink) logger = logger_for(s, target);
    }
    // The tap's line gets its own time, so its seconds can differ from those in the file, where
    // the sink formats the record again.
    if (tap) tap(level, target, format_log_line(std::chrono::system_clock::now(), level, target, message));
    // Passes the message as plain text, not as a format string, so braces in it stay as they are.
    // Redaction follows in the sink.
    if (logger) logger->log(to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
}

std::expected<void, std::string> init_logging(std::filesystem::path const& folder) {
    if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
    auto writer = std::make_unique<LogFileWriter>(folder);
    if (auto opened = writer->open(); !opened) return std::unexpected(opened.error());

    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A second call leaves the first sink in place; the writer just opened closes its file when it
    // goes out of scope.
    if (s.sink) return std::unexpected(std::string("a logger is already installed"));
    s.sink = std::make_shared<RotatingFileSink>(std::move(writer));
    return {};
}

void install_log_crash_hook() {
    // Installing twice would make the hook its own previous handler, and a crash would then call
    // it without end.
    static std::once_flag once;
    std::call_once(once, [] { previous_terminate = std::set_terminate(log_crash_hook); });
}

void set_log_tap(LogTap tap) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A record already on its way may still reach the former tap after this returns, because it
    // holds a copy.
    s.tap = std::move(tap);
}

}  // namespace zvn
