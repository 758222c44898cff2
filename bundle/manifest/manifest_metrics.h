#pragma once

#include <ostream>
#include <string_view>

namespace vantrel {

struct MeshModel;

// The entries of the manifest "metrics" object, separated by ",", without the
// surrounding braces.
void writeManifestMetrics(std::ostream& out, const MeshModel& model);

// One entry each, "key":{...}, without a separator. A non-finite value makes
// writeMetricComputed write the entry as not computed ("unavailable", reason
// key + "_non_finite"), so the manifest always serialises.
void writeMetricComputed(std::ostream& out, std::string_view key, std::string_view unit,
                         double value);
void writeMetricUnavailable(std::ostream& out, std::string_view key, std::string_view status,
                            std::string_view reason);
// The ratio form for a non-negative value, else {"status":"computed","value":null}.
void writeMetricRatio(std::ostream& out, std::string_view key, double value);

}  // namespace vantrel
