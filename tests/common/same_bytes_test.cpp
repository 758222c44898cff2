#include "common/same_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace vantrel {
namespace same_bytes_test {

// Values equal as numbers but not as bytes must differ: the comparison stands for "the same
// data", and a mesh with a -0 coordinate is not the mesh it was compared against.
TEST(SameBytes, ComparesBitsNotValues) {
    const double quiet = std::numeric_limits<double>::quiet_NaN();
    const double other = -quiet;
    EXPECT_TRUE(sameBytes(std::vector<double>{1.0, quiet}, std::vector<double>{1.0, quiet}));
    EXPECT_FALSE(sameBytes(std::vector<double>{0.0}, std::vector<double>{-0.0}));
    EXPECT_FALSE(sameBytes(std::vector<double>{quiet}, std::vector<double>{other}));
    EXPECT_FALSE(sameBytes(std::vector<double>{1.0, 2.0}, std::vector<double>{2.0, 1.0}));
}

TEST(SameBytes, SizesMustMatch) {
    using Tri = std::array<std::uint32_t, 3>;
    const std::vector<Tri> one{{0, 1, 2}};
    EXPECT_FALSE(sameBytes(one, std::vector<Tri>{{0, 1, 2}, {0, 1, 2}}));
    EXPECT_FALSE(sameBytes(one, std::vector<Tri>{}));
    EXPECT_TRUE(sameBytes(std::vector<Tri>{}, std::vector<Tri>{}));
    EXPECT_TRUE(sameBytes(one, one));
}

}  // namespace same_bytes_test
}  // namespace vantrel
