#pragma once

// Reading the service's reply records: one object's fields taken in the record's key order, the
// first failure kept and reported for the whole record. A reply record never half-reads: its
// caller gets the record or the error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_io.h"

namespace zvn {

template <class T>
using NodeReader = json::Read<T> (*)(json::Node const&);

[[nodiscard]] json::Read<std::string> read_string(json::Node const& node);
[[nodiscard]] json::Read<bool> read_bool(json::Node const& node);
[[nodiscard]] json::Read<std::uint64_t> read_u64(json::Node const& node);

// A JSON array read element by element; one bad element fails the list.
template <class T>
[[nodiscard]] json::Read<std::vector<T>> read_list(json::Node const& node, NodeReader<T> element) {
    auto items = node.as_array();
    if (!items) {
        return std::unexpected{std::move(items.error())};
    }
    std::vector<T> list;
    list.reserve(items->size());
    for (auto const* item : *items) {
        auto value = element(*item);
        if (!value) {
            return std::unexpected{std::move(value.error())};
        }
        list.push_back(std::move(*value));
    }
    return list;
}

class ReplyReader {
public:
    // `known` lists the record's keys: a repeated one fails, others are skipped.
    ReplyReader(json::Node const& node, std::string_view struct_name, std::initializer_list<std::string_view> known)
        : fields_{json::Fields::of(node, struct_name, known)} {
        if (!fields_) {
            error_ = fields_.error();
        }
    }

    // A key that must be present and read by `reader` (null fails unless the reader takes it).
    template <class T>
    T required(std::string_view key, NodeReader<T> reader) {
        if (error_) {
            return T{};
        }
        auto node = fields_->require(key);
        if (!node) {
            error_ = node.error();
            return T{};
        }
        return take(reader(**node));
    }

    // A key that may be missing or null: none.
    template <class T>
    std::optional<T> optional(std::string_view key, NodeReader<T> reader) {
        if (error_) {
            return std::nullopt;
        }
        auto const* node = fields_->find(key);
        if (node == nullptr || node->is_null()) {
            return std::nullopt;
        }
        return take(reader(*node));
    }

    // A key that may be missing (`fallback`), but whose null fails like any other wrong type.
    template <class T>
    T defaulted(std::string_view key, NodeReader<T> reader, T fallback) {
        if (error_) {
            return fallback;
        }
        auto const* node = fields_->find(key);
        if (node == nullptr) {
            return fallback;
        }
        return take(reader(*node));
    }

    // The record, or the first failure met while reading it.
    template <class Record>
    [[nodiscard]] json::Read<Record> finish(Record record) && {
        if (error_) {
            return std::unexpected{std::move(*error_)};
        }
        return record;
    }

private:
    template <class T>
    T take(json::Read<T> value) {
        if (!value) {
            error_ = std::move(value.error());
            return T{};
        }
        return std::move(*value);
    }

    json::Read<json::Fields> fields_;
    std::optional<json::ReadError> error_;
};

}  // namespace zvn
