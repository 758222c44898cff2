#pragma once

namespace vantrel {

// Degrees to radians and back, one pair of constants for every angle option and metric.
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;

}  // namespace vantrel
