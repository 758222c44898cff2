// Frame axes compared to within rounding, for the tests of the frames.
#pragma once

#include <gtest/gtest.h>

#include "meshcore/mesh_types.h"

namespace vantrel::test {

inline void expectRowNear(const Vec3& row, const Vec3& want) {
    EXPECT_NEAR(row.x, want.x, 1e-12);
    EXPECT_NEAR(row.y, want.y, 1e-12);
    EXPECT_NEAR(row.z, want.z, 1e-12);
}

inline void expectAxesNear(const Mat3& axes, const Mat3& want) {
    expectRowNear(axes.x, want.x);
    expectRowNear(axes.y, want.y);
    expectRowNear(axes.z, want.z);
}

}  // namespace vantrel::test
