#pragma once

#include <string>

#include "record/tool_kind.h"

namespace vantrel {

std::string buildTarget();
std::string compilerIdentity();
std::string kernelSourceDigest();
std::string buildId();
std::string sourceRevision();
bool sourceDirty();

// One compact line with its line break, as --version prints it.
std::string releaseIdentityJson(const std::string& toolName, ToolKind toolKind);

}  // namespace vantrel
