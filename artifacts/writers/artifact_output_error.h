#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel {

// The output itself failed (no space, an I/O error, a quota) while an artifact file was
// opened, written, closed or renamed. Unlike a failure of one artifact on its own terms, it is
// not recorded: the planners let it pass, and the run ends before publication, since a bundle
// missing files for want of space must not replace a complete one. what() is the message
// followed by ": " and the system's reason.
class ArtifactOutputError : public std::system_error {
public:
    ArtifactOutputError(std::error_code reason, const std::string& message)
        : std::system_error(reason, message) {}
};

// Throws an ArtifactOutputError for `message` naming `path`.
[[noreturn]] inline void throwArtifactOutputError(const std::string& message,
                                                  const std::filesystem::path& path,
                                                  std::error_code reason) {
    throw ArtifactOutputError(reason, message + ": " + path.string());
}

}  // namespace vantrel
