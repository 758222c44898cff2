/*
 * Computes SHA-256 over a plain Sha256 value. sha256Update gathers input into 64-byte blocks and
 * hands whole blocks to libcrypto through compressBlocks. sha256Final pads through sha256Update
 * itself, then writes the state big-endian. A Sha256 needs sha256Init before its first update, and
 * again after sha256Final before reuse. The file and descriptor helpers stream chunks through the
 * same calls.
 */
#include "common/sha256.h"

// The SHA256_* block functions are deprecated in OpenSSL 3 but remain the
// plain-value interface we need; ask for the 1.1.1 API so they stay quiet.
#define OPENSSL_API_COMPAT 10101
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace vantrel {
namespace {

constexpr std::array<std::uint32_t, 8> kInitialHash = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr std::size_t kFileChunk = 65536;

// The system reads no configuration file and no environment variable, and
// libcrypto would otherwise do both on first use.
void initCrypto() {
    static std::once_flag once;
    std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); });
}

// Compresses whole 64-byte blocks into `state` with libcrypto's block function.
void compressBlocks(std::array<std::uint32_t, 8>& state, const std::uint8_t* data,
                    std::size_t blocks) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    // A fresh context has an empty buffer and a zero length, so only the chaining value is carried
    // in here and copied back after; Sha256 holds no libcrypto state between calls.
    std::memcpy(ctx.h, state.data(), sizeof ctx.h);
    // With an empty internal buffer and a multiple of 64 bytes, SHA256_Update
    // compresses the blocks directly and buffers nothing.
    SHA256_Update(&ctx, data, blocks * 64);
    std::memcpy(state.data(), ctx.h, sizeof ctx.h);
}

}  // namespace

void sha256Init(Sha256& sha) {
    initCrypto();
    sha.state = kInitialHash;
    sha.block.fill(0);
    sha.blockFill = 0;
    sha.totalBytes = 0;
}

void sha256Update(Sha256& sha, const void* bytes, std::size_t length) {
    initCrypto();
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    sha.totalBytes += length;
    // Tops up a partly filled block first; when the input does not complete it, all of the input
    // is now buffered and nothing is compressed.
    if (sha.blockFill > 0) {
        const std::size_t take = std::min<std::size_t>(length, 64 - sha.blockFill);
        std::memcpy(sha.block.data() + sha.blockFill, p, take);
        sha.blockFill += take;
        p += take;
        length -= take;
        if (sha.blockFill < 64) {
            return;
        }
        compressBlocks(sha.state, sha.block.data(), 1);
        sha.blockFill = 0;
    }
    // Whole blocks are compressed straight from the caller's memory, and the tail is kept for the
    // next call: 150 bytes into an empty state compress two blocks and leave 22 buffered.
    const std::size_t blocks = length / 64;
    if (blocks > 0) {
        compressBlocks(sha.state, p, blocks);
        p += blocks * 64;
        length -= blocks * 64;
    }
    if (length > 0) {
        std::memcpy(sha.block.data(), p, length);
        sha.blockFill = length;
    }
}

Sha256Digest sha256Final(Sha256& sha) {
    // Taken before padding, because the padding bytes go through sha256Update and raise
    // totalBytes.
    const std::uint64_t totalBytes = sha.totalBytes;
    const std::uint8_t one = 0x80;
    const std::uint8_t zero = 0;
    sha256Update(sha, &one, 1);
    // Padding stops where 8 bytes remain in the block. After 60 bytes, 0x80 brings the fill to 61,
    // three zeros complete and compress the block, and 56 more zeros follow; after 3 bytes, 52
    // zeros suffice.
    while (sha.blockFill != 56) {
        sha256Update(sha, &zero, 1);
    }
    std::uint8_t lengthBytes[8];
    const std::uint64_t bits = totalBytes * 8;
    for (int i = 0; i < 8; ++i) {
        // The bit length goes in most significant byte first and completes the block, so it is
        // compressed and blockFill returns to 0.
        lengthBytes[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    sha256Update(sha, lengthBytes, 8);
    Sha256Digest digest{};
    for (int i = 0; i < 8; ++i) {
        digest[4 * i + 0] = static_cast<std::uint8_t>(sha.state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(sha.state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(sha.state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(sha.state[i]);
    }
    return digest;
}

std::string sha256Hex(const Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (std::uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return hex;
}

std::string sha256HexOf(const void* bytes, std::size_t length) {
    Sha256 sha;
    sha256Init(sha);
    sha256Update(sha, bytes, length);
    return sha256Hex(sha256Final(sha));
}

bool sha256File(const std::string& path, std::string& hex, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open file";
        return false;
    }
    // The descriptor is closed whether or not hashing succeeded.
    const bool ok = sha256Descriptor(fd, hex, error);
    ::close(fd);
    return ok;
}

bool sha256Descriptor(int fd, std::string& hex, std::string& error) {
    Sha256 sha;
    sha256Init(sha);
    auto buffer = std::make_unique<char[]>(kFileChunk);
    while (true) {
        const ssize_t got = ::read(fd, buffer.get(), kFileChunk);
        // A read interrupted by a signal is retried rather than reported as a failure.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = "cannot read file";
            return false;
        }
        if (got == 0) {
            break;
        }
        sha256Update(sha, buffer.get(), static_cast<std::size_t>(got));
    }
    hex = sha256Hex(sha256Final(sha));
    return true;
}

}  // namespace vantrel
