/*
 * Computes SHA-256 digests as lower-case hex, over bytes in memory at once or piece by piece
 * through a hasher that owns an OpenSSL digest context. The two file functions differ in how they
 * open the file; both hand the descriptor to one helper, which checks it, feeds the hasher and
 * closes it. Updates must come before the one digest call that ends a hasher's use.
 */
#include "base/sha256.h"

#include <array>
#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/hex.h"

namespace zvn {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest.data());
    return lower_hex(digest);
}

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_{std::make_unique<Context>()} {
    // Only a process out of memory gets here without a context; nothing sensible can go on.
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) std::terminate();
}
// Defaulted here, below Context, because unique_ptr needs the complete type to delete it and the
// header only declares it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
    // SHA-256 sets length to 32, so the unused rest of the larger buffer stays out of the hex.
    return lower_hex(std::span(digest.data(), length));
}

namespace {

// Reads the regular file behind `fd` whole and closes it.
std::optional<std::string> sha256_hex_of_open_file(int fd) {
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // The open descriptor is examined, not the path, so the file checked is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Sha256 hash;
    std::array<char, 1 << 16> buffer{};
    // Set at end of file; a read error leaves it false, so the digest of a partial file is never
    // returned.
    bool whole = false;
    for (;;) {
        auto const got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) {
            whole = true;
            break;
        }
        hash.update(std::string_view{buffer.data(), static_cast<std::size_t>(got)});
    }
    ::close(fd);
    if (!whole) return std::nullopt;
    return hash.hex_digest();
}

// Never blocks on a FIFO and never follows a link: only the regular file itself is read.
constexpr int ReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

}  // namespace

std::optional<std::string> sha256_hex_of_file(std::string const& path) {
    return sha256_hex_of_open_file(::open(path.c_str(), ReadFlags));
}

std::optional<std::string> sha256_hex_of_file_at(int dir, std::string const& name) {
    return sha256_hex_of_open_file(::openat(dir, name.c_str(), ReadFlags));
}

}  // namespace zvn
