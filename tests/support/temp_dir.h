#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vantrel::test {

// A fresh directory under the system temp directory, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// Every entry under dir by relative path, links not followed: a file's bytes, "<dir>" for a
// directory, "<link> " and the target for a symbolic link.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& dir);

}  // namespace vantrel::test
