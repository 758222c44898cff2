/*
 * Gives tests a private temporary directory that is deleted with its contents when the TempDir
 * object is destroyed, plus helpers that write and read whole files in binary mode and capture a
 * directory tree as a map for comparison. Errors from mkdtemp, writing, reading and tree walking
 * surface as exceptions; only removal in the destructor is silent.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer in place and creates the directory, so
    // pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after the write, so a failed open also reaches this throw.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> snapshotTree(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), dir).string();
        // The symlink test comes before is_directory, because is_directory follows the link and
        // would report a link to a directory as a directory.
        if (it->is_symlink()) {
            entries[name] = "<link> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[name] = "<dir>";
        } else {
            entries[name] = readFile(it->path());
        }
    }
    return entries;
}

}  // namespace vantrel::test
