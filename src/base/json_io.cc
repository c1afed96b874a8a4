#include "base/json_io.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace zvn::json {
namespace {

// Deeper documents are refused so that the recursive readers and writers above the parser cannot
// exhaust the stack on hostile input; no record of ours nests beyond a handful of levels.
constexpr std::size_t MaxDepth = 128;
constexpr std::size_t ObjectMembersReserved = 8;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void advance(Position& at, char c) {
    if (c == '\n') {
        ++at.line;
        at.column = 0;
    } else {
        ++at.column;
    }
}

// What the parser has read so far, shared by every copy of the iterator that nlohmann makes. The
// parser only moves the count on, one character at a time; lines and columns are worked out when
// a value asks for them, going on from where the last one was (values come in text order).
class ReadCounter {
public:
    explicit ReadCounter(std::string_view text) : text_(text) {}

    [[nodiscard]] char const* begin() const { return text_.data(); }
    std::size_t consumed = 0;

    // Position of the last character read.
    [[nodiscard]] Position last() const {
        auto const* data = text_.data();
        if (consumed < scanned_) {  // never while parsing; start again rather than go back
            scanned_ = 0;
            line_ = 1;
            line_start_ = 0;
        }
        while (scanned_ < consumed) {
            auto const* newline = static_cast<char const*>(std::memchr(data + scanned_, '\n', consumed - scanned_));
            if (newline == nullptr) {
                scanned_ = consumed;
                break;
            }
            ++line_;
            line_start_ = static_cast<std::size_t>(newline - data) + 1;
            scanned_ = line_start_;
        }
        return Position{line_, consumed - line_start_};
    }

    // Position of the one before it.
    [[nodiscard]] Position previous() const {
        if (consumed == 0) return Position{};
        auto const at = last();
        auto const index = consumed - 1;
        if (text_[index] != '\n') return Position{at.line, at.column - 1};
        // The last character read ended a line: the one before it is at the end of the line above.
        auto const* data = text_.data();
        auto const* newline = index == 0 ? nullptr : static_cast<char const*>(::memrchr(data, '\n', index));
        std::size_t const start = newline == nullptr ? 0 : static_cast<std::size_t>(newline - data) + 1;
        return Position{at.line - 1, index - start};
    }

private:
    std::string_view text_;
    mutable std::size_t scanned_ = 0;     // characters whose line breaks are counted
    mutable std::size_t line_ = 1;        // line of the character at scanned_
    mutable std::size_t line_start_ = 0;  // where that line starts
};

// Counts each character as the parser takes it, so that SAX events can be given positions.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    CountingIterator() = default;
    CountingIterator(char const* at, ReadCounter* counter) : at_(at), counter_(counter) {}

    reference operator*() const {
        counter_->consumed = static_cast<std::size_t>(at_ - counter_->begin()) + 1;
        return *at_;
    }
    CountingIterator& operator++() {
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto copy = *this;
        ++at_;
        return copy;
    }
    bool operator==(CountingIterator const& other) const { return at_ == other.at_; }

private:
    char const* at_ = nullptr;
    ReadCounter* counter_ = nullptr;
};

std::string format_float(double value) {
    char buffer[512];
    auto const [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text = ec == std::errc{} ? std::string(buffer, end) : std::to_string(value);
    if (text.find_first_of(".na") == std::string::npos) text += ".0";  // "nan"/"inf" stay as they are
    return text;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// nlohmann's messages start "[json.exception.<kind>.<id>] ".
std::string_view without_prefix(std::string_view what) {
    if (auto bracket = what.find("] "); what.starts_with("[json.exception") && bracket != what.npos) {
        what.remove_prefix(bracket + 2);
    }
    return what;
}

// "parse error at line 3, column 7: <description>" after the prefix.
ReadError syntax_error(std::string_view what) {
    ReadError error{std::string(what), Position{}};
    what = without_prefix(what);
    std::size_t line = 0;
    std::size_t column = 0;
    std::string const text(what);
    int used = 0;
    if (std::sscanf(text.c_str(), "parse error at line %zu, column %zu: %n", &line, &column, &used) == 2 &&
        used > 0) {
        error.at = Position{line, column};
        what.remove_prefix(static_cast<std::size_t>(used));
    } else if (auto colon = what.find(": "); what.starts_with("parse error") && colon != what.npos) {
        what.remove_prefix(colon + 2);
    }
    error.message = std::string(what);
    return error;
}

}  // namespace

// Builds the Node tree from nlohmann's SAX events.
struct DocumentBuilder : nlohmann::json_sax<nlohmann::json> {
    DocumentBuilder(Document& document, ReadCounter const& counter, std::string_view text)
        : document_(document), counter_(counter), text_(text) {}

    Document& document_;
    ReadCounter const& counter_;
    std::string_view text_;
    std::vector<Node*> open_;
    std::string key_;
    Position key_end_;
    std::optional<ReadError> error_;

    Node* add(Node::Kind kind, Position end) {
        auto& node = *document_.nodes_.emplace_back(std::make_unique<Node>());
        node.kind_ = kind;
        node.end_ = end;
        if (!open_.empty()) {
            Node& parent = *open_.back();
            if (parent.kind_ == Node::Kind::Array) {
                parent.elements_.push_back(&node);
            } else {
                parent.members_.push_back(Member{std::move(key_), key_end_, &node});
                key_.clear();
            }
        }
        return &node;
    }
    // The parser reports a number after it has taken the character that ends it (unless the input
    // ended); a number's own last character is always a digit.
    [[nodiscard]] bool read_past_number() const {
        std::size_t const n = counter_.consumed;
        return n > 0 && !(text_[n - 1] >= '0' && text_[n - 1] <= '9');
    }
    [[nodiscard]] Position number_end() const {
        return read_past_number() ? counter_.previous() : counter_.last();
    }

    [[nodiscard]] bool has_root() const { return !document_.nodes_.empty(); }

    bool null() override { return add(Node::Kind::Null, counter_.last()) != nullptr; }
    bool boolean(bool value) override {
        add(Node::Kind::Bool, counter_.last())->bool_ = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        add(Node::Kind::Signed, number_end())->signed_ = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        add(Node::Kind::Unsigned, number_end())->unsigned_ = value;
        return true;
    }
    bool number_float(number_float_t value, string_t const&) override {
        add(Node::Kind::Float, number_end())->float_ = value;
        return true;
    }
    bool string(string_t& value) override {
        add(Node::Kind::String, counter_.last())->string_ = std::move(value);
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    bool key(string_t& value) override {
        key_ = std::move(value);
        key_end_ = counter_.last();
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t read, std::string const&, nlohmann::detail::exception const& ex) override {
        error_ = syntax_error(ex.what());
        // nlohmann counts the end of input as one more character; the error is where the text ends.
        if (read > text_.size()) error_->at = counter_.last();
        return false;
    }

    bool open(Node::Kind kind) {
        if (open_.size() >= MaxDepth) {
            error_ = ReadError{"recursion limit exceeded", counter_.last()};
            return false;
        }
        auto* node = add(kind, counter_.last());
        // Records hold a handful of members: one allocation instead of one per doubling.
        if (kind == Node::Kind::Object) node->members_.reserve(ObjectMembersReserved);
        open_.push_back(node);
        return true;
    }
    bool close() {
        open_.back()->end_ = counter_.last();
        open_.pop_back();
        return true;
    }
};

std::string ReadError::text() const {
    return message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Node const& Document::root() const { return *nodes_.front(); }

Read<Document> parse(std::string_view text) {
    Document document;
    ReadCounter counter(text);
    DocumentBuilder builder(document, counter, text);
    CountingIterator first(text.data(), &counter);
    CountingIterator last(text.data() + text.size(), &counter);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/false);
    } catch (std::exception const& ex) {  // the SAX parser reports through parse_error; this is a guard
        return std::unexpected(ReadError{ex.what(), counter.last()});
    }
    if (!ok || !builder.has_root()) {
        if (builder.error_) return std::unexpected(*builder.error_);
        return std::unexpected(ReadError{"unexpected end of input", counter.last()});
    }

    // The parser stops after the value; a number is reported one character late (its terminator).
    std::size_t offset = counter.consumed;
    Position at = counter.last();
    auto const kind = document.root().kind();
    bool const is_number = kind == Node::Kind::Unsigned || kind == Node::Kind::Signed || kind == Node::Kind::Float;
    if (is_number && builder.read_past_number()) {
        --offset;
        at = counter.previous();
    }
    for (; offset < text.size(); ++offset) {
        advance(at, text[offset]);
        if (!is_json_space(text[offset])) return std::unexpected(ReadError{"trailing characters", at});
    }
    return document;
}

std::string Node::describe() const {
    switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return bool_ ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(unsigned_) + "`";
    case Kind::Signed: return "integer `" + std::to_string(signed_) + "`";
    case Kind::Float: return "floating point `" + format_float(float_) + "`";
    case Kind::String: return "string " + quote(string_);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
    }
    return "value";
}

ReadError Node::error(std::string message) const { return ReadError{std::move(message), end_}; }

ReadError Node::invalid_type(std::string_view expected) const {
    return error("invalid type: " + describe() + ", expected " +
                 std::string(expected));
}

ReadError Node::invalid_value(std::string_view expected) const {
    return error("invalid value: " + describe() + ", expected " +
                 std::string(expected));
}

Read<std::string> Node::as_string() const {
    if (kind_ != Kind::String) return std::unexpected(invalid_type("a string"));
    return string_;
}

Read<bool> Node::as_bool() const {
    if (kind_ != Kind::Bool) return std::unexpected(invalid_type("a boolean"));
    return bool_;
}

Read<std::uint64_t> Node::as_u64() const {
    if (kind_ == Kind::Unsigned) return unsigned_;
    if (kind_ == Kind::Signed) {
        if (signed_ < 0) return std::unexpected(invalid_value("u64"));
        return static_cast<std::uint64_t>(signed_);
    }
    return std::unexpected(invalid_type("u64"));
}

Read<std::uint32_t> Node::as_u32() const {
    if (kind_ != Kind::Unsigned && kind_ != Kind::Signed) return std::unexpected(invalid_type("u32"));
    if ((kind_ == Kind::Signed && (signed_ < 0 || signed_ > std::numeric_limits<std::uint32_t>::max())) ||
        (kind_ == Kind::Unsigned && unsigned_ > std::numeric_limits<std::uint32_t>::max())) {
        return std::unexpected(invalid_value("u32"));
    }
    return static_cast<std::uint32_t>(kind_ == Kind::Signed ? static_cast<std::uint64_t>(signed_) : unsigned_);
}

Read<std::int64_t> Node::as_i64() const {
    if (kind_ == Kind::Signed) return signed_;
    if (kind_ == Kind::Unsigned) {
        if (unsigned_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(invalid_value("i64"));
        }
        return static_cast<std::int64_t>(unsigned_);
    }
    return std::unexpected(invalid_type("i64"));
}

Read<double> Node::as_f64() const {
    switch (kind_) {
    case Kind::Float: return float_;
    case Kind::Unsigned: return static_cast<double>(unsigned_);
    case Kind::Signed: return static_cast<double>(signed_);
    default: return std::unexpected(invalid_type("f64"));
    }
}

Read<std::vector<Node const*>> Node::as_array(std::string_view expected) const {
    if (kind_ != Kind::Array) return std::unexpected(invalid_type(expected));
    return elements_;
}

Read<std::vector<Member>> Node::as_object(std::string_view expected) const {
    if (kind_ != Kind::Object) return std::unexpected(invalid_type(expected));
    return members_;
}

nlohmann::ordered_json Node::to_json() const {
    switch (kind_) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return bool_;
    case Kind::Unsigned: return unsigned_;
    case Kind::Signed: return signed_;
    case Kind::Float: return float_;
    case Kind::String: return string_;
    case Kind::Array: {
        auto array = nlohmann::ordered_json::array();
        for (Node const* element : elements_) array.push_back(element->to_json());
        return array;
    }
    case Kind::Object: {
        auto object = nlohmann::ordered_json::object();
        for (Member const& member : members_) object[member.key] = member.value->to_json();
        return object;
    }
    }
    return nullptr;
}

Read<Fields> Fields::of(Node const& node, std::string_view struct_name,
                        std::initializer_list<std::string_view> known) {
    if (node.kind() != Node::Kind::Object) return std::unexpected(node.invalid_type(struct_name));
    Fields fields;
    fields.object_ = &node;
    fields.found_.reserve(std::min(known.size(), node.members_.size()));
    for (Member const& member : node.members_) {
        bool const is_known = std::ranges::find(known, std::string_view(member.key)) != known.end();
        if (!is_known) continue;
        if (fields.find(member.key) != nullptr) {
            return std::unexpected(ReadError{"duplicate field `" + member.key + "`", member.key_end});
        }
        fields.found_.emplace_back(member.key, member.value);
    }
    return fields;
}

Node const* Fields::find(std::string_view key) const {
    for (auto const& [name, value] : found_) {
        if (name == key) return value;
    }
    return nullptr;
}

Read<Node const*> Fields::require(std::string_view key) const {
    if (Node const* value = find(key)) return value;
    return std::unexpected(missing(key));
}

ReadError Fields::missing(std::string_view key) const {
    return object_->error("missing field `" + std::string(key) + "`");
}

// Text that is not valid UTF-8 cannot come out of the parser; a value built by the program from
// raw bytes (a file name, say) is written with U+FFFD in their place rather than not at all.
std::string write_pretty(nlohmann::ordered_json const& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::string, std::string> write_pretty_checked(nlohmann::ordered_json const& value) {
    try {
        return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (nlohmann::json::exception const& ex) {
        return std::unexpected(std::string(without_prefix(ex.what())));
    }
}

std::string write_compact(nlohmann::ordered_json const& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_compact_sorted(nlohmann::ordered_json const& value) {
    // nlohmann::json keeps its members in a std::map, whose std::string order is byte order.
    nlohmann::json const sorted(value);
    return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zvn::json
