#pragma once

// The content key of fonts and graphics: the SHA-256 of the whole file, as 64 lower-case hex
// digits. The service identifies every font and graphic by it, so two computers holding the same
// bytes agree on the key whatever the file is called.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zvn {

[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// The same key over bytes that arrive piece by piece (a download written as it comes in).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The key of everything given so far; the hasher is spent afterwards.
    [[nodiscard]] std::string hex_digest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The key of a regular file's content, read in pieces; none when it cannot be read whole.
[[nodiscard]] std::optional<std::string> sha256_hex_of_file(std::string const& path);
// The same for the file `name` in the folder open as `dir`, whatever its path leads to now.
[[nodiscard]] std::optional<std::string> sha256_hex_of_file_at(int dir, std::string const& name);

}  // namespace zvn
