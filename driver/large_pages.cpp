#include "driver/large_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vantrel {

namespace {

constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugePages = "glibc.malloc.hugetlb";

}  // namespace

void restartWithLargePages(char** argv) {
    const char* current = std::getenv(kTunables);
    const std::string before = current == nullptr ? std::string() : std::string(current);
    // A setting of the user's, to either value, is theirs to keep; it also
    // ends the restart after one round.
    if (before.find(kHugePages) != std::string::npos) {
        return;
    }
    const std::string after =
        before.empty() ? std::string(kHugePages) + "=1" : before + ":" + kHugePages + "=1";
    if (setenv(kTunables, after.c_str(), 1) != 0) {
        return;
    }
    execv("/proc/self/exe", argv);
    // Not started again: run on without the setting, leaving the environment
    // as it was for anything this process starts.
    if (current == nullptr) {
        unsetenv(kTunables);
    } else {
        setenv(kTunables, before.c_str(), 1);
    }
}

}  // namespace vantrel
