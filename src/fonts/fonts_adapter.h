#pragma once

#include "adapters/adapter_backend.h"

namespace zvn {

// The adapter of the kind "fonts": the user font folder and the font files in it.
[[nodiscard]] AdapterBackend const& fonts_adapter();

}  // namespace zvn
