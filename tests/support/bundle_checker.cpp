#include "tests/support/bundle_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "bundle/primitives/bundle_names.h"
#include "bundle/primitives/sha256.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/input/stl_reader.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct ArtifactKind {
    const char* type;
    const char* payloadKind;
};

// The fixed order of the manifest's records.
constexpr ArtifactKind kArtifactKinds[] = {
    {"acceptedMesh", "triangleMesh"},
    {"analysisMesh", "triangleMesh"},
    {"topologyComponentIndex", "meshFaceScalars"},
    {"volumeIndex", "meshFaceScalars"},
    {"shellComponentIndex", "meshFaceScalars"},
    {"thicknessGap", "meshFaceScalars"},
    {"boundaryEdge", "edgeSegments"},
    {"nmEdge", "edgeSegments"},
    {"selfIntersectionFace", "faceSet"},
    {"undercut", "pointCloud"},
    {"undercutSurface", "faceSet"},
    {"toolUnreachable", "pointCloud"},
    {"innerCorner", "edgeSegments"},
    {"sharpEdge", "edgeSegments"},
};

// Written straight under their final names, so a failure may leave files.
bool writesWithoutTransaction(const std::string& type) {
    return type == "innerCorner" || type == "sharpEdge";
}

struct LoadedBuffer {
    std::string componentType;
    std::string bytes;
    std::size_t count() const { return bytes.size() / 4; }
    float floatAt(std::size_t i) const {
        float f;
        std::memcpy(&f, bytes.data() + 4 * i, 4);
        return f;
    }
    std::uint32_t uintAt(std::size_t i) const {
        std::uint32_t u;
        std::memcpy(&u, bytes.data() + 4 * i, 4);
        return u;
    }
};

struct Checker {
    fs::path outDir;
    Json manifest;
    std::vector<std::string> problems;
    std::map<std::string, std::uint64_t> declaredBytes;  // "files/..." -> bytes
    std::map<std::string, Json> records;                 // by type
    std::map<std::string, Json> documents;               // computed records' documents, by type
    std::map<std::string, std::map<std::string, LoadedBuffer>> buffers;  // type -> name -> data
    std::map<std::string, std::uint64_t> meshFaces;  // mesh document ref -> face count

    void problem(const std::string& text) { problems.push_back(text); }

    fs::path pathOf(const std::string& ref) const { return outDir / ref; }

    bool declaredAndPresent(const std::string& ref, const std::string& what) {
        if (!declaredBytes.count(ref)) {
            problem(what + ": " + ref + " is not declared in the manifest");
            return false;
        }
        if (!fs::is_regular_file(pathOf(ref))) {
            problem(what + ": " + ref + " does not exist");
            return false;
        }
        return true;
    }

    void checkFileList();
    void checkRecords();
    void checkRecord(const Json& record);
    void checkComputed(const std::string& type, const Json& record);
    void checkMeshDocument(const std::string& type);
    void checkFaceIndexDocument(const std::string& type, const Json& record);
    void checkStlCopy(const std::string& fileName, const std::string& meshType);
};

std::string digestOf(const std::string& bytes) {
    Sha256 sha;
    sha256Init(sha);
    sha256Update(sha, bytes.data(), bytes.size());
    return sha256Hex(sha256Final(sha));
}

void Checker::checkFileList() {
    if (!manifest.contains("files") || !manifest["files"].is_array()) {
        problem("manifest has no files array");
        return;
    }
    std::string previous;
    for (const Json& entry : manifest["files"]) {
        const std::string path = entry.value("path", "");
        if (path.rfind(kBundleFilesPrefix, 0) != 0 || path.find('/', 6) != std::string::npos) {
            problem("file entry with a bad path: " + path);
            continue;
        }
        if (!previous.empty() && !(previous < path)) {
            problem("files are not sorted or repeat: " + previous + " then " + path);
        }
        previous = path;
        const std::uint64_t bytes = entry.value("bytes", std::uint64_t{0});
        declaredBytes[path] = bytes;
        if (entry.value("kind", "") != bundleFileKind(path)) {
            problem("wrong kind for " + path);
        }
        const fs::path onDisk = pathOf(path);
        if (!fs::is_regular_file(onDisk)) {
            problem("declared file missing: " + path);
            continue;
        }
        const std::string content = readFile(onDisk);
        if (content.size() != bytes) {
            problem("declared size differs for " + path);
        }
        if (entry.value("sha256", "") != digestOf(content)) {
            problem("declared SHA-256 differs for " + path);
        }
        if (bundleFileKind(path) == "artifactJson" && !Json::accept(content)) {
            problem("document does not parse: " + path);
        }
        for (const char* suffix : {".tmp", ".bak"}) {
            if (path.size() > 4 && path.compare(path.size() - 4, 4, suffix) == 0) {
                problem("leftover of a write transaction: " + path);
            }
        }
    }
    std::error_code ec;
    for (fs::directory_iterator it(outDir / kBundleFilesDirName, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string ref = kBundleFilesPrefix + it->path().filename().string();
        if (!declaredBytes.count(ref)) {
            problem("file not declared in the manifest: " + ref);
        }
    }
}

void Checker::checkRecords() {
    if (!manifest.contains("artifacts") || !manifest["artifacts"].is_array()) {
        problem("manifest has no artifacts array");
        return;
    }
    std::size_t nextKind = 0;
    for (const Json& record : manifest["artifacts"]) {
        const std::string type = record.value("type", "");
        std::size_t k = nextKind;
        while (k < std::size(kArtifactKinds) && type != kArtifactKinds[k].type) {
            ++k;
        }
        if (k == std::size(kArtifactKinds)) {
            problem("unknown, repeated or misplaced artifact record: " + type);
            continue;
        }
        nextKind = k + 1;
        if (record.value("payloadKind", "") != kArtifactKinds[k].payloadKind) {
            problem(type + ": wrong payload kind");
        }
        records[type] = record;
    }
    // Mesh documents first: the overlays are checked against their faces.
    for (const char* meshType : {"acceptedMesh", "analysisMesh"}) {
        if (records.count(meshType)) {
            checkRecord(records[meshType]);
        }
    }
    for (const auto& [type, record] : records) {
        if (type != "acceptedMesh" && type != "analysisMesh") {
            checkRecord(record);
        }
    }
}

void Checker::checkRecord(const Json& record) {
    const std::string type = record.value("type", "");
    const std::string status = record.value("status", "");
    const std::string documentRef = kBundleFilesPrefix + type + ".json";
    if (status == "computed") {
        if (record.contains("reason")) {
            problem(type + ": computed record carries a reason");
        }
        checkComputed(type, record);
        return;
    }
    if (status != "failed" && status != "skipped" && status != "unavailable") {
        problem(type + ": unknown status " + status);
    }
    if (record.value("reason", "").empty()) {
        problem(type + ": " + status + " record without a reason");
    }
    // A computed record whose files went missing keeps its buffers.
    if (record.contains("buffers") && record.value("reason", "") != "binary_missing") {
        problem(type + ": " + status + " record lists buffers");
    }
    if (!writesWithoutTransaction(type) && fs::exists(pathOf(documentRef))) {
        problem(type + ": " + status + " record left its document behind");
    }
}

void Checker::checkComputed(const std::string& type, const Json& record) {
    if (record.value("coordinateSpace", "") != "viewer_mesh") {
        problem(type + ": computed record is not in viewer_mesh space");
    }
    const std::string documentRef = kBundleFilesPrefix + type + ".json";
    if (!declaredAndPresent(documentRef, type)) {
        return;
    }
    const Json doc = Json::parse(readFile(pathOf(documentRef)), nullptr, false);
    if (!doc.is_object()) {
        problem(type + ": document is not a JSON object");
        return;
    }
    documents[type] = doc;
    if (doc.value("artifactType", "") != type) {
        problem(type + ": document names another artifact type");
    }
    if (doc.value("payloadKind", "") != record.value("payloadKind", "")) {
        problem(type + ": document and record disagree on the payload kind");
    }
    if (doc.contains("coordinateSpace") && doc["coordinateSpace"] != "viewer_mesh") {
        problem(type + ": document is not in viewer_mesh space");
    }
    if (record.contains("meshRef")) {
        const std::string meshRef = record["meshRef"];
        if (doc.value("meshRef", "") != meshRef) {
            problem(type + ": document and record disagree on the meshRef");
        }
        if (!meshFaces.count(meshRef)) {
            problem(type + ": meshRef " + meshRef + " names no published mesh");
        }
    }
    const Json docBuffers = doc.value("buffers", Json::object());
    std::set<std::string> names;
    for (const Json& buffer : record.value("buffers", Json::array())) {
        const std::string name = buffer.value("name", "");
        const std::string ref = buffer.value("ref", "");
        const std::string componentType = buffer.value("componentType", "");
        const std::uint64_t count = buffer.value("count", std::uint64_t{0});
        if (!names.insert(name).second) {
            problem(type + ": buffer " + name + " listed twice");
        }
        const char* suffix = componentType == "float32"  ? ".f32.bin"
                             : componentType == "uint32" ? ".u32.bin"
                                                         : nullptr;
        if (suffix == nullptr) {
            problem(type + ": buffer " + name + " has component type " + componentType);
            continue;
        }
        if (ref != kBundleFilesPrefix + type + "." + name + suffix) {
            problem(type + ": buffer " + name + " is misnamed: " + ref);
        }
        const Json described = docBuffers.value(name, Json());
        if (!described.is_object() || described.value("ref", "") != ref ||
            described.value("componentType", "") != componentType ||
            described.value("count", std::uint64_t{0}) != count) {
            problem(type + ": document does not describe buffer " + name + " as the record does");
        }
        if (!declaredAndPresent(ref, type)) {
            continue;
        }
        LoadedBuffer loaded{componentType, readFile(pathOf(ref))};
        if (loaded.bytes.size() != 4 * count) {
            problem(type + ": buffer " + name + " holds " + std::to_string(loaded.bytes.size()) +
                    " bytes for a count of " + std::to_string(count));
            continue;
        }
        if (componentType == "float32") {
            for (std::size_t i = 0; i < loaded.count(); ++i) {
                const float f = loaded.floatAt(i);
                // A NaN marks a missing per-face value; an infinity is never written.
                if (std::isinf(f)) {
                    problem(type + ": buffer " + name + " holds an infinite value");
                    break;
                }
            }
        }
        buffers[type][name] = std::move(loaded);
    }
    for (const auto& item : docBuffers.items()) {
        if (!names.count(item.key())) {
            problem(type + ": document describes buffer " + item.key() + " the record lacks");
        }
    }
    if (type == "acceptedMesh" || type == "analysisMesh") {
        checkMeshDocument(type);
    } else if (type == "topologyComponentIndex" || type == "volumeIndex" ||
               type == "shellComponentIndex") {
        checkFaceIndexDocument(type, record);
    }
}

void Checker::checkMeshDocument(const std::string& type) {
    const Json& doc = documents[type];
    std::uint64_t values = 0;
    if (buffers[type].count("positions")) {
        values = buffers[type]["positions"].count();
        for (std::size_t i = 0; i < values; ++i) {
            if (!std::isfinite(buffers[type]["positions"].floatAt(i))) {
                problem(type + ": non-finite position");
                break;
            }
        }
    } else if (doc.contains("positions") && doc["positions"].is_array()) {
        values = doc["positions"].size();
        for (const Json& v : doc["positions"]) {
            if (!v.is_number()) {
                problem(type + ": inline position that is not a number");
                break;
            }
        }
    } else {
        problem(type + ": mesh without positions");
        return;
    }
    if (values == 0 || values % 9 != 0) {
        problem(type + ": " + std::to_string(values) + " position values are not whole faces");
        return;
    }
    const std::uint64_t faces = values / 9;
    meshFaces[kBundleFilesPrefix + type + ".json"] = faces;
    const Json& accepted = manifest["meshes"]["accepted"];
    if (accepted.is_null()) {
        problem(type + ": published although the manifest names no accepted mesh");
    } else if (accepted.value("faceCount", std::uint64_t{0}) != faces) {
        problem(type + ": " + std::to_string(faces) + " faces, the manifest's accepted mesh has " +
                accepted["faceCount"].dump());
    }
}

void Checker::checkFaceIndexDocument(const std::string& type, const Json& record) {
    const std::string meshRef = record.value("meshRef", "");
    if (!meshFaces.count(meshRef)) {
        return;  // reported with the meshRef
    }
    if (!buffers[type].count("faceValues")) {
        problem(type + ": no faceValues buffer");
        return;
    }
    const LoadedBuffer& values = buffers[type]["faceValues"];
    const std::uint64_t faces = meshFaces[meshRef];
    if (values.count() != faces) {
        problem(type + ": " + std::to_string(values.count()) + " face values for " +
                std::to_string(faces) + " faces of " + meshRef);
        return;
    }
    // Components and bodies are numbered from 1 and never outnumber the faces.
    const std::uint32_t lowest = type == "volumeIndex" ? 0 : 1;
    for (std::size_t i = 0; i < values.count(); ++i) {
        const std::uint32_t v = values.uintAt(i);
        if (v < lowest || v > faces) {
            problem(type + ": face " + std::to_string(i) + " has index " + std::to_string(v) +
                    " out of range");
            break;
        }
    }
}

// The copy must be a well-formed binary STL whose corners are the mesh
// artifact's positions, and the project's reader must take it back as the
// accepted mesh the manifest names.
void Checker::checkStlCopy(const std::string& fileName, const std::string& meshType) {
    const std::string ref = kBundleFilesPrefix + fileName;
    const Json& accepted = manifest["meshes"]["accepted"];
    if (!fs::exists(pathOf(ref))) {
        if (records.count(meshType) && records[meshType].value("status", "") == "computed") {
            problem(fileName + " is missing beside the computed " + meshType);
        }
        return;
    }
    if (!declaredAndPresent(ref, fileName)) {
        return;
    }
    if (accepted.is_null()) {
        problem(fileName + " published although the manifest names no accepted mesh");
        return;
    }
    const std::string bytes = readFile(pathOf(ref));
    std::uint32_t count = 0;
    if (bytes.size() >= 84) {
        std::memcpy(&count, bytes.data() + 80, 4);
    }
    if (bytes.size() < 84 || bytes.size() != 84 + 50ull * count ||
        bytes.find_first_not_of('\0') < 80) {
        problem(fileName + ": not a binary STL with a zero header");
        return;
    }
    if (count != accepted.value("faceCount", std::uint64_t{0})) {
        problem(fileName + ": " + std::to_string(count) +
                " faces, the manifest's accepted mesh has " + accepted["faceCount"].dump());
    }
    const LoadedBuffer* positions = nullptr;
    if (buffers.count(meshType) && buffers[meshType].count("positions") &&
        buffers[meshType]["positions"].count() == 9ull * count) {
        positions = &buffers[meshType]["positions"];
    }
    for (std::uint32_t f = 0; f < count; ++f) {
        const char* record = bytes.data() + 84 + 50ull * f;
        if (record[48] != 0 || record[49] != 0) {
            problem(fileName + ": non-zero attribute in face " + std::to_string(f));
            break;
        }
        if (positions != nullptr &&
            std::memcmp(record + 12, positions->bytes.data() + 36ull * f, 36) != 0) {
            problem(fileName + ": face " + std::to_string(f) + " differs from " + meshType +
                    " positions");
            break;
        }
    }
    std::vector<Vec3> vertices;
    std::vector<Face> faces;
    const AnalysisResult read = readStlMesh(pathOf(ref), vertices, faces, kWeldTolerance);
    if (!read.ok) {
        problem(fileName + ": the STL reader refuses it: " + read.message);
        return;
    }
    if (faces.size() != count) {
        problem(fileName + ": the STL reader reads " + std::to_string(faces.size()) + " faces of " +
                std::to_string(count));
        return;
    }
    if (positions == nullptr) {
        return;
    }
    // Welding moves a corner by at most the weld tolerance.
    for (std::uint32_t f = 0; f < count; ++f) {
        for (int k = 0; k < 3; ++k) {
            const Vec3& v = vertices[faces[f][k]];
            const double read3[3] = {v.x, v.y, v.z};
            for (int c = 0; c < 3; ++c) {
                const double written = positions->floatAt(9ull * f + 3 * k + c);
                if (std::fabs(read3[c] - written) > 2 * kWeldTolerance) {
                    problem(fileName + ": face " + std::to_string(f) + " reads back elsewhere");
                    return;
                }
            }
        }
    }
}

}  // namespace

std::vector<std::string> checkPublishedBundle(const fs::path& outDir) {
    Checker checker;
    checker.outDir = outDir;
    const fs::path manifestPath = outDir / kBundleManifestName;
    if (!fs::is_regular_file(manifestPath)) {
        return {"no manifest.json in " + outDir.string()};
    }
    checker.manifest = Json::parse(readFile(manifestPath), nullptr, false);
    if (!checker.manifest.is_object()) {
        return {"manifest.json does not parse"};
    }
    checker.checkFileList();
    if (!checker.manifest.contains("meshes") || !checker.manifest["meshes"].is_object()) {
        checker.problem("manifest of a published bundle has no meshes");
        return checker.problems;
    }
    checker.checkRecords();
    checker.checkStlCopy("acceptedMesh.stl", "acceptedMesh");
    checker.checkStlCopy("analysisMesh.stl", "analysisMesh");
    return checker.problems;
}

}  // namespace vantrel::test
