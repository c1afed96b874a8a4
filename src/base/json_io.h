#pragma once

// Reading and writing the program's JSON: state files, service replies and page payloads.
//
// nlohmann-json parses (through its SAX interface); this module keeps what its DOM loses and our
// readers need: every member of an object in file order, repeated keys included (a repeated key
// is an error for some records and "the later one wins" for others), and where each value ends,
// so that every read error can say " at line L column C".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zvn::json {

// Line from 1, column from 1 (the column of the last character read, 0 at a line's start).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct ReadError {
    std::string message;  // e.g. "missing field `deviceId`"
    Position at;

    // The message followed by " at line L column C".
    [[nodiscard]] std::string text() const;
};

template <class T>
using Read = std::expected<T, ReadError>;

class Node;

struct Member {
    std::string key;
    Position key_end;  // just after the key's closing quote
    Node const* value;
};

// One value of a parsed document. Nodes live as long as their Document.
class Node {
public:
    enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] bool is_null() const { return kind_ == Kind::Null; }
    [[nodiscard]] Position end() const { return end_; }

    // Each accessor fails with the reader's invalid-type message, e.g.
    // "invalid type: integer `5`, expected a string", or for numbers out of range
    // "invalid value: integer `-1`, expected u64".
    [[nodiscard]] Read<std::string> as_string() const;
    [[nodiscard]] Read<bool> as_bool() const;
    [[nodiscard]] Read<std::uint64_t> as_u64() const;
    [[nodiscard]] Read<std::uint32_t> as_u32() const;
    [[nodiscard]] Read<std::int64_t> as_i64() const;
    [[nodiscard]] Read<double> as_f64() const;
    // `expected` names what the caller wanted, e.g. "a sequence".
    [[nodiscard]] Read<std::vector<Node const*>> as_array(std::string_view expected = "a sequence") const;
    // `expected` names the record, e.g. "struct AppConfig"; members in file order, repeats kept.
    [[nodiscard]] Read<std::vector<Member>> as_object(std::string_view expected) const;

    // An error located at the end of this value.
    [[nodiscard]] ReadError error(std::string message) const;
    // "invalid type: <what this value is>, expected <expected>" at the end of this value.
    [[nodiscard]] ReadError invalid_type(std::string_view expected) const;
    // "invalid value: <what this value is>, expected <expected>" at the end of this value.
    [[nodiscard]] ReadError invalid_value(std::string_view expected) const;

    // The value as nlohmann-json (repeated keys: the later one wins), for payloads passed through whole.
    [[nodiscard]] nlohmann::ordered_json to_json() const;

private:
    friend class Document;
    friend class Fields;
    friend struct DocumentBuilder;
    // What this value is, for the reader's messages: "string \"abc\"", "integer `5`", "map".
    [[nodiscard]] std::string describe() const;

    Kind kind_ = Kind::Null;
    Position end_;
    bool bool_ = false;
    std::uint64_t unsigned_ = 0;
    std::int64_t signed_ = 0;
    double float_ = 0;
    std::string string_;
    std::vector<Node const*> elements_;
    std::vector<Member> members_;
};

class Document {
public:
    Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    [[nodiscard]] Node const& root() const;

private:
    friend struct DocumentBuilder;
    std::vector<std::unique_ptr<Node>> nodes_;  // stable addresses; nodes_[0] is the root
};

// Parses one JSON value; only white space may follow it ("trailing characters" otherwise).
// Syntax errors and an empty input carry the reader's own message and position.
[[nodiscard]] Read<Document> parse(std::string_view text);

// The members of one record: each known key at most once ("duplicate field `k`"), unknown keys
// skipped. Built from a node that must be an object (else invalid type naming `struct_name`).
class Fields {
public:
    [[nodiscard]] static Read<Fields> of(Node const& node, std::string_view struct_name,
                                         std::initializer_list<std::string_view> known);

    // The value of a key, or nullptr when the key is absent.
    [[nodiscard]] Node const* find(std::string_view key) const;
    // The value of a required key; absent: "missing field `k`" at the end of the object.
    [[nodiscard]] Read<Node const*> require(std::string_view key) const;
    // "missing field `k`" at the end of the object.
    [[nodiscard]] ReadError missing(std::string_view key) const;

private:
    Node const* object_ = nullptr;
    std::vector<std::pair<std::string_view, Node const*>> found_;
};

// Data-folder files: two-space indent, one member or element per line, [] and {} when empty,
// no newline after the last bracket. Keys stay in the order the record put them.
[[nodiscard]] std::string write_pretty(nlohmann::ordered_json const& value);
// The same layout for state files, failing (with the JSON writer's message) on text that is not
// valid UTF-8 instead of replacing it, so that a stored name is never silently altered.
[[nodiscard]] std::expected<std::string, std::string> write_pretty_checked(nlohmann::ordered_json const& value);
// Page payloads: compact, keys in the order the record put them.
[[nodiscard]] std::string write_compact(nlohmann::ordered_json const& value);
// Request bodies for the service: compact, keys in ascending byte order at every depth.
[[nodiscard]] std::string write_compact_sorted(nlohmann::ordered_json const& value);

}  // namespace zvn::json
