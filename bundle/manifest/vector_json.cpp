/*
 * Writes Vec3 and Mat3 values as JSON arrays through one template per shape. The strict forms
 * format each component with jsonNumber and the OrNull forms with jsonNumberOrNull.
 */
#include "bundle/manifest/vector_json.h"

#include "common/json_text.h"

namespace vantrel {
namespace {

// One array shape for both number forms; `number` prints one component.
template <class Number>
std::ostream& writeVec3With(std::ostream& out, const Vec3& v, Number number) {
    out << '[' << number(v.x) << ',' << number(v.y) << ',' << number(v.z) << ']';
    return out;
}

template <class Number>
std::ostream& writeMat3With(std::ostream& out, const Mat3& m, Number number) {
    // A matrix is its three rows m.x, m.y and m.z, each written as a nested three-number array.
    out << '[';
    writeVec3With(out, m.x, number) << ',';
    writeVec3With(out, m.y, number) << ',';
    writeVec3With(out, m.z, number) << ']';
    return out;
}

}  // namespace

std::ostream& writeVec3Json(std::ostream& out, const Vec3& v) {
    return writeVec3With(out, v, jsonNumber);
}

std::ostream& writeMat3Json(std::ostream& out, const Mat3& m) {
    return writeMat3With(out, m, jsonNumber);
}

std::ostream& writeVec3OrNull(std::ostream& out, const Vec3& v) {
    return writeVec3With(out, v, jsonNumberOrNull);
}

std::ostream& writeMat3OrNull(std::ostream& out, const Mat3& m) {
    return writeMat3With(out, m, jsonNumberOrNull);
}

}  // namespace vantrel
