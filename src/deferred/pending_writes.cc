/*
 * Turns the list of waiting writes into JSON and back, stores it in the data folder, and answers
 * which paths and times it concerns. Loading reads the file under a size limit and returns the
 * first error instead of a partial list; saving builds the complete JSON before it touches the
 * file. A successful parse and a completed save both refresh a process-wide registry, and
 * is_pending_write_path answers from that registry without opening the file. A second map beside
 * it remembers the last logged load error of a file, so that a repeated failure does not repeat
 * its warning.
 */
#include "deferred/pending_writes.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/path_compare.h"
#include "base/rfc3339.h"
#include "base/utf8.h"
#include "config/atomic_write.h"
#include "config/folders.h"
#include "logging/logging.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DeferredTarget = "zvn_desktop_lib::deferred";
constexpr std::string_view FileName = "pending-writes.json";

// Joins several lambdas into one visitor by inheriting their call operators. std::visit then picks
// by the alternative's type, and an alternative that no lambda accepts does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// --- reading -------------------------------------------------------------------------------

json::Read<fs::path> read_path(json::Node const& node) {
    auto text = node.as_string();
    if (!text) return std::unexpected(text.error());
    return fs::path(*text);
}

// The tag decides which path keys are required: "replace" needs `staged` and `destination`,
// "remove" needs `path`. A path key that belongs to the other kind is not read.
json::Read<PendingOperation> read_operation(json::Node const& node) {
    auto fields = json::Fields::of(node, "enum PendingOperation", {"type", "staged", "destination", "path"});
    if (!fields) return std::unexpected(fields.error());
    auto type_node = fields->require("type");
    if (!type_node) return std::unexpected(type_node.error());
    auto type = (*type_node)->as_string();
    if (!type) return std::unexpected(type.error());

    auto path_of = [&](std::string_view key) -> json::Read<fs::path> {
        auto value = fields->require(key);
        if (!value) return std::unexpected(value.error());
        return read_path(**value);
    };
    if (*type == "replace") {
        auto staged = path_of("staged");
        if (!staged) return std::unexpected(staged.error());
        auto destination = path_of("destination");
        if (!destination) return std::unexpected(destination.error());
        return ReplaceOperation{std::move(*staged), std::move(*destination)};
    }
    if (*type == "remove") {
        auto path = path_of("path");
        if (!path) return std::unexpected(path.error());
        return RemoveOperation{std::move(*path)};
    }
    return std::unexpected(
        (*type_node)->error("unknown variant `" + *type + "`, expected `replace` or `remove`"));
}

// `itemId` is left out because a write may belong to no item; it is the one key of a waiting write
// that may be absent.
constexpr std::array<std::string_view, 9> RequiredKeys = {
    "adapter", "operation", "sha256", "fileName", "sizeBytes", "attempts", "deferredAt", "nextAttemptAt", "message"};

json::Read<PendingWrite> read_pending_write(json::Node const& node) {
    auto fields = json::Fields::of(node, "struct PendingWrite",
                                   {"adapter", "operation", "itemId", "sha256", "fileName", "sizeBytes", "attempts",
                                    "deferredAt", "nextAttemptAt", "message"});
    if (!fields) return std::unexpected(fields.error());
    // The reads below dereference find() without a test of their own, so a key read that way must
    // stay in RequiredKeys.
    for (auto key : RequiredKeys) {
        if (!fields->find(key)) return std::unexpected(fields->missing(key));
    }
    PendingWrite write;
    // This helper and the next answer the error, or nothing on success, so `if (auto e = ...)`
    // below is entered on failure.
    auto string_field = [&](std::string_view key, std::string& into) -> std::optional<json::ReadError> {
        auto value = fields->find(key)->as_string();
        if (!value) return value.error();
        into = std::move(*value);
        return std::nullopt;
    };
    auto time_field = [&](std::string_view key, UtcTime& into) -> std::optional<json::ReadError> {
        auto value = read_time(*fields->find(key));
        if (!value) return value.error();
        into = *value;
        return std::nullopt;
    };
    if (auto e = string_field("adapter", write.adapter)) return std::unexpected(*e);
    auto operation = read_operation(*fields->find("operation"));
    if (!operation) return std::unexpected(operation.error());
    write.operation = std::move(*operation);
    // An absent key and an explicit null both leave the id empty; null is what pending_writes_json
    // writes for a write without an item.
    if (auto const* id = fields->find("itemId"); id && !id->is_null()) {
        auto uuid = read_uuid(*id);
        if (!uuid) return std::unexpected(uuid.error());
        write.itemId = *uuid;
    }
    if (auto e = string_field("sha256", write.sha256)) return std::unexpected(*e);
    if (auto e = string_field("fileName", write.fileName)) return std::unexpected(*e);
    auto size = fields->find("sizeBytes")->as_u64();
    if (!size) return std::unexpected(size.error());
    write.sizeBytes = *size;
    auto attempts = fields->find("attempts")->as_u32();
    if (!attempts) return std::unexpected(attempts.error());
    write.attempts = *attempts;
    if (auto e = time_field("deferredAt", write.deferredAt)) return std::unexpected(*e);
    if (auto e = time_field("nextAttemptAt", write.nextAttemptAt)) return std::unexpected(*e);
    if (auto e = string_field("message", write.message)) return std::unexpected(*e);
    return write;
}

// --- writing -------------------------------------------------------------------------------

std::expected<std::string, std::string> path_text(fs::path const& path) {
    // A Linux path may hold nearly any bytes, while JSON text must be UTF-8. Refusing the path
    // here keeps it exact: replacing the bad bytes would store the name of a different file, which
    // a retry would then act on.
    if (!is_valid_utf8(path.native())) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    return path.native();
}

std::expected<nlohmann::ordered_json, std::string> operation_json(PendingOperation const& operation) {
    // std::visit needs one return type from both lambdas, so each spells out the expected type.
    return std::visit(
        Overloaded{
            [](ReplaceOperation const& op) -> std::expected<nlohmann::ordered_json, std::string> {
                auto staged = path_text(op.staged);
                if (!staged) return std::unexpected(staged.error());
                auto destination = path_text(op.destination);
                if (!destination) return std::unexpected(destination.error());
                return nlohmann::ordered_json{{"type", "replace"}, {"staged", *staged}, {"destination", *destination}};
            },
            [](RemoveOperation const& op) -> std::expected<nlohmann::ordered_json, std::string> {
                auto path = path_text(op.path);
                if (!path) return std::unexpected(path.error());
                return nlohmann::ordered_json{{"type", "remove"}, {"path", *path}};
            },
        },
        operation);
}

std::expected<nlohmann::ordered_json, std::string> pending_writes_json(std::vector<PendingWrite> const& writes) {
    auto list = nlohmann::ordered_json::array();
    for (auto const& write : writes) {
        auto operation = operation_json(write.operation);
        // One path that cannot be written fails the whole list. Skipping its entry would drop that
        // waiting write from the file at the next save.
        if (!operation) return std::unexpected(operation.error());
        list.push_back(nlohmann::ordered_json{
            {"adapter", write.adapter},
            {"operation", std::move(*operation)},
            {"itemId", write.itemId ? nlohmann::ordered_json(to_string(*write.itemId)) : nlohmann::ordered_json()},
            {"sha256", write.sha256},
            {"fileName", write.fileName},
            {"sizeBytes", write.sizeBytes},
            {"attempts", write.attempts},
            {"deferredAt", format_rfc3339(write.deferredAt)},
            {"nextAttemptAt", format_rfc3339(write.nextAttemptAt)},
            {"message", write.message},
        });
    }
    return list;
}

// --- the waiting-paths registry and the unreadable-file warnings ----------------------------

struct Registry {
    // Guards both maps below.
    std::mutex mutex;
    // comparable path of a pending-writes.json -> comparable paths of its writes' targets
    std::map<std::string, std::set<std::string>, std::less<>> targets;
    // comparable path of a pending-writes.json -> the load error last logged for it
    std::map<std::string, std::string, std::less<>> logged_errors;
};

Registry& registry() {
    static auto* const instance = new Registry;  // outlives detached threads at exit
    return *instance;
}

// Replaces the whole set kept for this file, so a target that no longer waits drops out. The paths
// are made comparable before the lock is taken, which leaves just the map change under it.
void remember_targets(fs::path const& file, std::vector<PendingWrite> const& writes) {
    std::set<std::string> targets;
    for (auto const& write : writes) targets.insert(comparable_path(pending_write_target(write)));
    auto key = comparable_path(file);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.targets.insert_or_assign(std::move(key), std::move(targets));
}

// Callers drop a load error (the snapshot shows no waiting writes, no retry is scheduled), so the
// log is where it stays visible; once per distinct error, not on every snapshot.
void warn_unreadable(fs::path const& file, std::string const& error) {
    auto key = comparable_path(file);
    {
        // This block ends before the log call, so the registry is not locked while the message is
        // written.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Just the last error is remembered. For the errors A, A, B, A in a row, the first, third
        // and fourth calls log, because B has overwritten A by then.
        auto [it, inserted] = r.logged_errors.try_emplace(key, error);
        if (!inserted) {
            if (it->second == error) return;
            it->second = error;
        }
    }
    log_warn(DeferredTarget, "Could not read {}: {}. Its waiting writes are kept until it can be read.",
             file.string(), error);
}

// Called once the file is readable, absent or newly saved, so that the same error is logged again
// if it returns later.
void forget_warning(fs::path const& file) {
    auto key = comparable_path(file);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.logged_errors.find(key); it != r.logged_errors.end()) r.logged_errors.erase(it);
}

// The folder is asked for on each call, which is why the registry is keyed by the file's path and
// does not assume a single file.
std::expected<fs::path, std::string> pending_writes_file() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / FileName;
}

std::expected<std::vector<PendingWrite>, std::string> read_and_parse(fs::path const& file) {
    auto text = read_whole_file(file, StateFileMaxBytes);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse_pending_writes(*text);
    if (!parsed) return std::unexpected(parsed.error().text());
    return std::move(*parsed);
}

std::expected<std::vector<PendingWrite>, std::string> load_from(fs::path const& file) {
    std::error_code ec;
    auto status = fs::status(file, ec);
    // The type is tested before `ec`, because a missing file may set `ec` as well. Absence is a
    // normal state, an empty list, and must not be reported as a read error.
    if (status.type() == fs::file_type::not_found) {
        forget_warning(file);
        return std::vector<PendingWrite>{};
    }
    // Any other failure to look at the file counts as unreadable: taking it for absent would let
    // the next save replace its waiting writes with a shorter list.
    auto writes = ec ? std::unexpected(os_error_text(ec.value())) : read_and_parse(file);
    // On failure the targets remembered earlier stay in the registry, as the file may still hold
    // those writes.
    if (!writes) {
        warn_unreadable(file, writes.error());
        return writes;
    }
    forget_warning(file);
    remember_targets(file, *writes);
    return writes;
}

}  // namespace

// The reference points into `write`, which must outlive it. Both lambdas name the reference as
// their return type; without that they would return a copy, and the function would hand out a
// reference to a temporary.
fs::path const& pending_write_target(PendingWrite const& write) {
    return std::visit(Overloaded{[](ReplaceOperation const& op) -> fs::path const& { return op.destination; },
                                 [](RemoveOperation const& op) -> fs::path const& { return op.path; }},
                      write.operation);
}

// Leaves out the staged path, item id, hash and size. The operation's text matches the "type" tag
// in the file, and the target goes through path_display_text, so a path that is not UTF-8 can
// still be shown although it cannot be saved.
PendingWriteInfo to_pending_write_info(PendingWrite const& write) {
    return PendingWriteInfo{
        .adapter = write.adapter,
        .operation = std::holds_alternative<ReplaceOperation>(write.operation) ? "replace" : "remove",
        .fileName = write.fileName,
        .path = path_display_text(pending_write_target(write)),
        .waitingSince = write.deferredAt,
        .attempts = write.attempts,
        .nextAttemptAt = write.nextAttemptAt,
        .message = write.message,
    };
}

nlohmann::ordered_json to_json(PendingWriteInfo const& info) {
    return nlohmann::ordered_json{
        {"adapter", info.adapter},
        {"operation", info.operation},
        {"fileName", info.fileName},
        {"path", info.path},
        {"waitingSince", format_rfc3339(info.waitingSince)},
        {"attempts", info.attempts},
        {"nextAttemptAt", format_rfc3339(info.nextAttemptAt)},
        {"message", info.message},
    };
}

std::string path_display_text(fs::path const& path) { return to_valid_utf8(path.native()); }

// The top level must be an array, and one bad element fails the whole text. A shortened list would
// look valid to a caller, and saving it would lose the entry that could not be read.
json::Read<std::vector<PendingWrite>> parse_pending_writes(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error());
    auto elements = document->root().as_array();
    if (!elements) return std::unexpected(elements.error());
    std::vector<PendingWrite> writes;
    writes.reserve(elements->size());
    for (auto const* element : *elements) {
        auto write = read_pending_write(*element);
        if (!write) return std::unexpected(write.error());
        writes.push_back(std::move(*write));
    }
    return writes;
}

std::expected<std::string, std::string> pending_writes_text(std::vector<PendingWrite> const& writes) {
    auto list = pending_writes_json(writes);
    if (!list) return std::unexpected(list.error());
    return json::write_pretty(*list);
}

// Besides returning the list, a successful parse refreshes the registry that is_pending_write_path
// reads.
std::expected<std::vector<PendingWrite>, std::string> load_pending_writes() {
    auto file = pending_writes_file();
    if (!file) return std::unexpected(file.error());
    return load_from(*file);
}

// Replaces the whole file with `writes`, so a caller passes the complete list, not just its
// additions. An empty list is written as an empty array; the file is not deleted.
std::expected<void, std::string> save_pending_writes(std::vector<PendingWrite> const& writes) {
    auto file = pending_writes_file();
    if (!file) return std::unexpected(file.error());
    auto list = pending_writes_json(writes);
    if (!list) return std::unexpected(list.error());
    // The registry is changed after the file, so a failed write leaves it describing the list that
    // was there before.
    if (auto written = write_json_atomic(*file, *list); !written) return std::unexpected(written.error());
    forget_warning(*file);
    remember_targets(*file, writes);
    return {};
}

// Answers from the last load or save in this process, so it is false for a data folder whose file
// has not been loaded or saved yet. It is false too when the data folder cannot be determined.
bool is_pending_write_path(fs::path const& path) {
    auto file = pending_writes_file();
    if (!file) return false;
    auto key = comparable_path(*file);
    auto target = comparable_path(path);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.targets.find(key);
    return found != r.targets.end() && found->second.contains(target);
}

// The time may already lie in the past, which means that a retry is due now; it is returned
// unchanged. The call loads the file, so it also refreshes the registry and may log a warning.
std::optional<UtcTime> next_pending_write_at() {
    auto writes = load_pending_writes();
    // min_element gives the end iterator for an empty list, so the emptiness test must come before
    // the dereference below.
    if (!writes || writes->empty()) return std::nullopt;
    auto earliest = std::ranges::min_element(*writes, {}, &PendingWrite::nextAttemptAt);
    return earliest->nextAttemptAt;
}

}  // namespace zvn
