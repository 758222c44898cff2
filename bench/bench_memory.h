#pragma once

// Peak and resident memory of a benchmark process, from /proc/self.

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace vantrel::benchmem {

// Peak resident memory of this process, reset between measurements.
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double statusMiB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stod(line.substr(prefix.size())) / 1024.0;  // kB
        }
    }
    return 0.0;
}

inline double peakMiB() {
    return statusMiB("VmHWM");
}
inline double residentMiB() {
    return statusMiB("VmRSS");
}

// Peak resident memory over the whole life of the process: resetPeakMemory
// does not lower it.
inline double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace vantrel::benchmem
