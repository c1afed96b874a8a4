#pragma once

// The fixed registry of adapters: fonts, graphics, projects, lightburn-materials, lightburn-art,
// always in this order (the file watcher walks them so).

#include <span>
#include <string_view>

#include "adapters/adapter_backend.h"

namespace zvn {

// The adapter whose kind equals `kind` byte for byte, or nullptr for any other text.
[[nodiscard]] AdapterBackend const* adapter_for_kind(std::string_view kind);

// All five adapters, in registry order.
[[nodiscard]] std::span<AdapterBackend const* const> all_adapters();

}  // namespace zvn
