// Writes the STL reader's test fixtures, one file each, into the directory
// given as the only argument.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/meshcore/input/stl_reader_cases.h"

// Exits with 2 on a wrong argument count, 1 as soon as any seed fails to write (seeds already
// written stay), and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stl_fuzz_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Throws a filesystem error when the directory cannot be made; a directory that already exists
    // is used as it is.
    std::filesystem::create_directories(dir);
    // Returns false when the file cannot be opened or written, read from the stream state; a file
    // of the same name is truncated and rewritten.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    };
    int written = 0;
    for (const vantrel::test::StlCase& c : vantrel::test::stlCases()) {
        if (!write(c.name, c.bytes)) {
            return 1;
        }
        ++written;
    }
    const auto solid = vantrel::test::torus(6, 4);
    if (!write("torus_binary", vantrel::test::binaryStl(solid)) ||
        !write("torus_ascii", vantrel::test::asciiStl(solid))) {
        return 1;
    }
    // The two torus seeds come after the loop, so they are added to its count.
    std::printf("%d seeds in %s\n", written + 2, dir.c_str());
    return 0;
}
