#pragma once

#include <utility>
#include <vector>

namespace vantrel {

// (value, weight): a distance and the sampled face's area x stride.
using WeightedValue = std::pair<double, double>;

// Ascending by value, then by weight.
void sortWeighted(std::vector<WeightedValue>& pairs);

// The smallest value whose running weight, in sorted order, reaches `area`, else the largest
// value; -1 without samples. A part whose whole counted area (summed in sorted order) is below
// twice the floor would only reach it near its largest value, so its floor is half its counted
// area: the value that covers most of such a small part.
double areaFloorMinimum(std::vector<WeightedValue> samples, double area);

}  // namespace vantrel
