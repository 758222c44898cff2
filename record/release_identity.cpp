/*
 * Reports which build and platform produced the program. The operating system, architecture and
 * compiler are fixed by preprocessor checks when this file is compiled. The kernel source digest,
 * build id, source revision and dirty flag come from macros in release_identity_values.h. Each
 * accessor returns one of these values, and releaseIdentityJson joins them with the tool name and
 * its profile into one JSON object line.
 */
#include "record/release_identity.h"

#include <sstream>

#include "common/json_text.h"
#include "release_identity_values.h"

namespace vantrel {
namespace {

// Two levels are needed so that a macro argument such as __clang_major__ is expanded to its number
// before # turns it into text; one level would give the macro's name.
#define VANTREL_STR2(x) #x
#define VANTREL_STR(x) VANTREL_STR2(x)

#if defined(__linux__)
constexpr const char* kOs = "linux";
#elif defined(__APPLE__)
constexpr const char* kOs = "darwin";
#elif defined(__FreeBSD__)
constexpr const char* kOs = "freebsd";
#else
constexpr const char* kOs = "unknown";
#endif

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i386";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#else
constexpr const char* kArch = "unknown";
#endif

#if defined(__clang__)
// Adjacent string literals join at compile time into one string of the form "clang
// major.minor.patch".
constexpr const char* kCompiler = "clang " VANTREL_STR(__clang_major__) "." VANTREL_STR(
    __clang_minor__) "." VANTREL_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
constexpr const char* kCompiler = "gcc " VANTREL_STR(__GNUC__) "." VANTREL_STR(
    __GNUC_MINOR__) "." VANTREL_STR(__GNUC_PATCHLEVEL__);
#else
constexpr const char* kCompiler = "unknown 0.0.0";
#endif

}  // namespace

std::string buildTarget() {
    // For example, a Linux x86_64 build gives "linux-x86_64".
    return std::string(kOs) + "-" + kArch;
}
std::string compilerIdentity() {
    return kCompiler;
}
std::string kernelSourceDigest() {
    return VANTREL_KERNEL_SOURCE_DIGEST;
}
std::string buildId() {
    return VANTREL_BUILD_ID;
}
std::string sourceRevision() {
    return VANTREL_SOURCE_REVISION;
}
bool sourceDirty() {
    return VANTREL_SOURCE_DIRTY;
}

std::string releaseIdentityJson(const std::string& toolName, ToolKind toolKind) {
    std::ostringstream out;
    // Every string value goes through jsonQuote. schemaVersion and engine are fixed literals, and
    // sourceDirty is written as a bare JSON boolean.
    out << "{\"tool\":" << jsonQuote(toolName)
        << ",\"profile\":" << jsonQuote(profileName(toolKind))
        << ",\"schemaVersion\":1,\"engine\":\"mesh\",\"target\":" << jsonQuote(buildTarget())
        << ",\"compiler\":" << jsonQuote(compilerIdentity())
        << ",\"kernelSourceDigest\":" << jsonQuote(kernelSourceDigest())
        << ",\"buildId\":" << jsonQuote(buildId())
        << ",\"sourceRevision\":" << jsonQuote(sourceRevision())
        << ",\"sourceDirty\":" << (sourceDirty() ? "true" : "false") << "}\n";
    return out.str();
}

}  // namespace vantrel
