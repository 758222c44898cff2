#pragma once

#include <utility>
#include <vector>

namespace vantrel {

// (value, weight): a distance and the sampled face's area x stride.
using WeightedValue = std::pair<double, double>;

// Ascending by value, then by weight.
void sortWeighted(std::vector<WeightedValue>& pairs);

// The area the robust minimum of `samples` must cover: `floorArea`, or a tenth of the samples'
// total weight (summed in list order) where that is smaller, so that a small part reports the
// thinnest wall covering a tenth of its measured area rather than its second dimension.
double patchFloorArea(const std::vector<WeightedValue>& samples, double floorArea);

// The smallest value whose running weight, in sorted order, reaches `area`, else the largest
// value; -1 without samples.
double areaFloorMinimum(std::vector<WeightedValue> samples, double area);

}  // namespace vantrel
