#include "base/random.h"

#include <cstdlib>
#include <limits>

#include <openssl/rand.h>
#include <sys/random.h>

namespace zvn {
namespace {

class OpenSslRandom final : public Random {
public:
    void fill(std::span<std::byte> out) override {
        if (out.empty()) return;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size())) == 1) return;
        fill_from_kernel(out);
    }

    std::uint64_t uniform(std::uint64_t low, std::uint64_t high) override {
        std::uint64_t const span = high - low;
        if (span == std::numeric_limits<std::uint64_t>::max()) return draw();
        // Rejection sampling keeps the distribution even: values in the incomplete last block of
        // size `span + 1` would otherwise make the low results slightly more likely.
        std::uint64_t const range = span + 1;
        std::uint64_t const limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % range;
        for (;;) {
            std::uint64_t const value = draw();
            if (value < limit) return low + value % range;
        }
    }

private:
    std::uint64_t draw() {
        std::uint64_t value = 0;
        fill(std::as_writable_bytes(std::span{&value, 1}));
        return value;
    }

    // OpenSSL fails only when it cannot seed itself; the kernel's generator is then asked
    // directly. Without any source of randomness, identifiers could collide, so the process stops.
    static void fill_from_kernel(std::span<std::byte> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t const got = getrandom(out.data() + done, out.size() - done, 0);
            if (got < 0) std::abort();
            done += static_cast<std::size_t>(got);
        }
    }
};

}  // namespace

Random& system_random() {
    static OpenSslRandom random;
    return random;
}

}  // namespace zvn
