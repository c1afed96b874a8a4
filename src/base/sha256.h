#pragma once

// The content key of fonts and graphics: the SHA-256 of the whole file, as 64 lower-case hex
// digits. The service identifies every font and graphic by it, so two computers holding the same
// bytes agree on the key whatever the file is called.

#include <string>
#include <string_view>

namespace zvn {

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace zvn
