#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

// Running state of one digest; a plain value the caller initialises with
// sha256Init (or by setting `state` to the FIPS 180-4 initial value).
struct Sha256 {
    std::array<std::uint32_t, 8> state{};
    std::array<std::uint8_t, 64> block{};
    std::uint64_t blockFill = 0;
    std::uint64_t totalBytes = 0;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

void sha256Init(Sha256& sha);
void sha256Update(Sha256& sha, const void* bytes, std::size_t length);
Sha256Digest sha256Final(Sha256& sha);
std::string sha256Hex(const Sha256Digest& digest);

// The hex digest of bytes held in memory.
std::string sha256HexOf(const void* bytes, std::size_t length);

// SHA-256 of a file's content in 65,536-byte chunks. On failure returns false
// with "cannot open file" or "cannot read file" and leaves `hex` as it was.
bool sha256File(const std::string& path, std::string& hex, std::string& error);

// The same for the file open at fd, read from its current offset to its end; the descriptor
// stays open. Fails with "cannot read file".
bool sha256Descriptor(int fd, std::string& hex, std::string& error);

}  // namespace vantrel
