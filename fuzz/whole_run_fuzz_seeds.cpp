// Writes small valid and almost valid parts of the tests' fixtures as binary STL files, the
// seeds of the whole-run fuzz target, into the directory given as the only argument.

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/repair_fixtures.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/stl_files.h"
#include "tests/support/test_meshes.h"

// Exits with 2 on a wrong argument count and 0 otherwise; the loop reads no result from the
// writer, so the printed count is the number of listed parts.
int main(int argc, char** argv) {
    using namespace vantrel;
    using namespace vantrel::testmesh;
    if (argc != 2) {
        std::fprintf(stderr, "usage: whole_run_fuzz_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Throws a filesystem error when the directory cannot be made; an existing directory is used
    // as it is.
    std::filesystem::create_directories(dir);
    // Each name is used as the seed's file name under DIR, so the names must stay distinct: two
    // equal names would name the same file, and the last one written would be the one left.
    const std::vector<std::pair<std::string, IndexedMesh>> parts = {
        {"cube", cube(0, 10)},
        {"tetrahedron", tetrahedron()},
        {"cube_sphere", cubeSphere(3, 5.0, {0, 0, 0})},
        {"sphere_in_box", sphereInBox(2)},
        {"box_with_square_hole", makeBoxWithSquareHole()},
        {"bored_box", makeBoredBox(2.0, 12)},
        {"l_bracket", makeLBracket(20.0, 3.0, 10.0)},
        {"rounded_pocket_block", makeRoundedPocketBlock(5.0, 2.0, 3)},
        {"cube_with_flap", cubeWithFlap()},
        {"cube_missing_face", cubeMissingFace()},
        {"cube_in_cube", cubeInCube()},
        {"cube_around_cavity", cubeAroundCavity()},
        {"interpenetrating_cubes", interpenetratingCubes()},
        {"cubes_sharing_edge", cubesSharingEdge(true)},
        {"wedges_on_one_edge", wedgesOnOneEdge()},
    };
    for (const auto& [name, mesh] : parts) {
        test::writeBinaryStl(dir / name, mesh);
    }
    // %zu is the format of the std::size_t that parts.size() returns.
    std::printf("%zu seeds in %s\n", parts.size(), dir.c_str());
    return 0;
}
