/*
 * Checks the SHA-256 helpers against the standard test messages and against one another. It covers
 * the one-shot hex digest, the init/update/final sequence fed in uneven pieces, and the file
 * digest, which is also compared with the system sha256sum tool and with its report for an absent
 * file.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace vantrel {
namespace sha256_test {

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, MatchesStandardDigest) {
    const Vector& v = GetParam();
    EXPECT_EQ(sha256HexOf(v.message.data(), v.message.size()), v.digest);
    // The same bytes fed in uneven pieces must give the same digest.
    Sha256 sha;
    sha256Init(sha);
    std::size_t pos = 0;
    // Piece sizes run 1, 4, 13, 40, 121, 102 and so on, each between 1 and 131, so pieces straddle
    // the 64-byte block edges at varying points; the last piece is cut to what remains.
    for (std::size_t step = 1; pos < v.message.size(); step = step * 3 % 131 + 1) {
        const std::size_t n = std::min(step, v.message.size() - pos);
        sha256Update(sha, v.message.data() + pos, n);
        pos += n;
    }
    EXPECT_EQ(sha256Hex(sha256Final(sha)), v.digest);

    test::TempDir dir;
    test::writeFile(dir / "m", v.message);
    // Seeded with text so the check proves sha256File wrote the digest.
    std::string hex = "unchanged";
    std::string error;
    ASSERT_TRUE(sha256File((dir / "m").string(), hex, error)) << error;
    EXPECT_EQ(hex, v.digest);
}

// TwoBlocks448 is 56 bytes, leaving no room in its block for the 0x80 pad byte plus the 8-byte
// length (56 + 1 + 8 = 65), so padding spills into a second block.
INSTANTIATE_TEST_SUITE_P(
    Fips, Sha256Vectors,
    ::testing::Values(
        Vector{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"TwoBlocks448", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"MillionA", std::string(1000000, 'a'),
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return info.param.name; });

// Runs sha256sum on the path and keeps the first 64 characters of its output, the hex digest; it
// returns an empty string if the pipe cannot be opened.
std::string sha256sumOf(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return "";
    char buffer[65] = {};
    const std::size_t n = std::fread(buffer, 1, 64, pipe.get());
    return std::string(buffer, n);
}

TEST(Sha256File, ChunkMultipleMatchesSha256sum) {
    test::TempDir dir;
    // Three times 65536 bytes of an index-derived pattern, so the file ends exactly on a 64 KiB
    // boundary.
    std::string bytes(3 * 65536, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto path = (dir / "chunks.bin").string();
    test::writeFile(path, bytes);
    std::string hex;
    std::string error;
    ASSERT_TRUE(sha256File(path, hex, error));
    EXPECT_EQ(hex, sha256HexOf(bytes.data(), bytes.size()));
    EXPECT_EQ(hex, sha256sumOf(path));
}

TEST(Sha256File, MissingFileReportsAndKeepsHex) {
    test::TempDir dir;
    std::string hex = "before";
    std::string error;
    // On failure sha256File sets a fixed error text and leaves hex as it was.
    EXPECT_FALSE(sha256File((dir / "absent").string(), hex, error));
    EXPECT_EQ(error, "cannot open file");
    EXPECT_EQ(hex, "before");
}

}  // namespace sha256_test
}  // namespace vantrel
