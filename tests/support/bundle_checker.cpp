/*
 * Validates a published output directory and returns every problem found as a sentence, or an
 * empty list when none is found. checkPublishedBundle parses manifest.json, and checkFileList
 * compares each declared file with the disk: path shape, sort order, kind, size, SHA-256 and
 * undeclared extras. checkRecords then enforces the order of the artifact records and validates
 * the two mesh records first, because they fill meshFaces and meshCorners, which every overlay
 * check uses to test its values against real faces. Each remaining record is sent to a check for
 * its type, and the STL copies are compared last with the loaded mesh buffers. Checks report a
 * problem and carry on rather than stop.
 */
#include "tests/support/bundle_checker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "common/bundle_names.h"
#include "common/sha256.h"
#include "meshcore/input/mesh_repair_state.h"
#include "meshcore/input/stl_reader.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Pairs a record type with the payload kind its record and document must declare. checkRecords
// matches records against the table below in order.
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
    // checkRecord uses this to excuse a document that is still on disk for a record that is not
    // computed. These two types replace their files in place, so a failed run may leave a document
    // behind.
    return type == "innerCorner" || type == "sharpEdge";
}

using Corner = std::array<float, 3>;
using Triangle = std::array<Corner, 3>;
using Segment = std::array<Corner, 2>;

// Reads corner `corner` of a flat xyz float array: floats 3k to 3k+2. For corner 1 of face 2 that
// is corner 7, floats 21 to 23. There is no bounds check, so callers first make the array's size
// match the count they loop over.
Corner cornerAt(const std::vector<float>& values, std::size_t corner) {
    return {values[3 * corner], values[3 * corner + 1], values[3 * corner + 2]};
}

// Formats a corner as "(x, y, z)" for problem messages only.
std::string text(const Corner& c) {
    std::ostringstream out;
    out << '(' << c[0] << ", " << c[1] << ", " << c[2] << ')';
    return out.str();
}

// Sorts the corners lexicographically by std::array's operator<. A face then compares equal to
// itself under any rotation or winding, which lets overlay triangles be found in the mesh's sorted
// list with binary_search.
Triangle sortedTriangle(Corner a, Corner b, Corner c) {
    Triangle t{a, b, c};
    std::sort(t.begin(), t.end());
    return t;
}

// Orders a segment's two ends the same way, so an edge matches however it is directed.
Segment sortedSegment(const Corner& a, const Corner& b) {
    return a < b ? Segment{a, b} : Segment{b, a};
}

// The artifact type of a "files/<type>.json" reference, or empty.
std::string documentType(const std::string& ref) {
    // The length test requires at least one character between the prefix and ".json", so a bare
    // "<prefix>.json" gives an empty type. Example: "files/acceptedMesh.json" gives
    // "acceptedMesh".
    const std::string prefix = kBundleFilesPrefix;
    const std::string suffix = ".json";
    if (ref.size() <= prefix.size() + suffix.size() || ref.rfind(prefix, 0) != 0 ||
        ref.compare(ref.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    return ref.substr(prefix.size(), ref.size() - prefix.size() - suffix.size());
}

// Where a document describes a record's buffer: at the top under "buffers",
// except the volume mesh's two, which the point clouds describe inside their
// "volumeMesh" object as "positions" and "indices".
Json describedBuffer(const std::string& name, const Json& doc) {
    // The two volume mesh buffer names are record-level names. The document files them under
    // different keys, so they are translated here.
    if (name == "volumePositions" || name == "volumeIndices") {
        const Json volume = doc.value("volumeMesh", Json::object());
        // A "volumeMesh" value that is not an object yields null, which the caller's is_object
        // test reports as a mismatch.
        if (!volume.is_object()) {
            return Json();
        }
        return volume.value("buffers", Json::object())
            .value(name == "volumePositions" ? "positions" : "indices", Json());
    }
    // A missing "buffers" object, or a missing name, yields null and so fails the caller's
    // comparison.
    return doc.value("buffers", Json::object()).value(name, Json());
}

// Raw bytes of one .bin buffer, read as 4-byte elements in host byte order. memcpy avoids
// unaligned access. Indexes are not range checked, and count() drops a trailing partial element;
// checkComputed stores a buffer only after its size is exactly four times its declared count.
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

// Shared state for one run. The maps are filled in call order: declaredBytes by checkFileList,
// records by checkRecords, then documents and buffers by checkComputed, and meshFaces and
// meshCorners by checkMeshDocument or loadStlCorners. Checks later in the run read the earlier
// maps.
struct Checker {
    fs::path outDir;
    Json manifest;
    std::vector<std::string> problems;
    // Filled by checkFileList. declaredAndPresent depends on it, so the file list must be checked
    // before any record.
    std::map<std::string, std::uint64_t> declaredBytes;  // "files/..." -> bytes
    std::map<std::string, Json> records;                 // by type
    std::map<std::string, Json> documents;               // computed records' documents, by type
    std::map<std::string, std::map<std::string, LoadedBuffer>> buffers;  // type -> name -> data
    // A mesh ref's presence here is the signal that overlays may be checked against that mesh's
    // faces. Each overlay check returns quietly without it.
    std::map<std::string, std::uint64_t> meshFaces;  // mesh document ref -> face count
    // Mesh document ref -> float32 corners, nine per face, from the positions
    // buffer or, when the document is missing, from the mesh's STL copy.
    std::map<std::string, std::vector<float>> meshCorners;
    // Lazy cache built on first use by trianglesOf.
    std::map<std::string, std::vector<Triangle>> meshTriangles;  // sorted, corners sorted
    // Lazy cache built on first use by edgesOf. Each shared edge is stored once.
    std::map<std::string, std::vector<Segment>> meshEdges;       // sorted, ends sorted

    // Collects the message instead of throwing, so one run reports every problem.
    void problem(const std::string& text) { problems.push_back(text); }

    fs::path pathOf(const std::string& ref) const { return outDir / ref; }

    // True only when the ref is both listed in the manifest and a regular file on disk. Otherwise
    // it records which of the two failed, prefixed with `what`.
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
    void loadStlCorners(const std::string& fileName, const std::string& meshType);
    const std::vector<Triangle>& trianglesOf(const std::string& meshRef);
    const std::vector<Segment>& edgesOf(const std::string& meshRef);
    bool finiteValues(const std::string& type, const std::string& name);
    void checkThicknessGapDocument(const std::string& type, const Json& record);
    void checkEdgeSegmentDocument(const std::string& type, const Json& record);
    void checkSelfIntersectionDocument(const std::string& type, const Json& record);
    void checkUndercutSurfaceDocument(const std::string& type, const Json& record);
    void checkPointCloudDocument(const std::string& type, const Json& record);
    void checkVolumeMesh(const std::string& type, const Json& record);
    void checkStlCopy(const std::string& fileName, const std::string& meshType);
};

// Lowercase-or-upper hex is whatever sha256HexOf returns. The declared "sha256" string must match
// it exactly.
std::string digestOf(const std::string& bytes) {
    return sha256HexOf(bytes.data(), bytes.size());
}

// Walks the manifest's "files" entries, then the files directory itself, so that both extra
// entries and extra files are reported.
void Checker::checkFileList() {
    if (!manifest.contains("files") || !manifest["files"].is_array()) {
        problem("manifest has no files array");
        return;
    }
    std::string previous;
    for (const Json& entry : manifest["files"]) {
        // A missing path defaults to empty and fails the prefix test below.
        const std::string path = entry.value("path", "");
        // A slash at index 6 or later means a nested path; the header comments show the prefix as
        // "files/", which is six characters. Entries rejected here do not update `previous` and
        // are not declared.
        if (path.rfind(kBundleFilesPrefix, 0) != 0 || path.find('/', 6) != std::string::npos) {
            problem("file entry with a bad path: " + path);
            continue;
        }
        // A strict less-than rejects both misordered and repeated paths. For example,
        // "files/a.json" followed by "files/a.json" is reported.
        if (!previous.empty() && !(previous < path)) {
            problem("files are not sorted or repeat: " + previous + " then " + path);
        }
        previous = path;
        // The size is recorded even when the file turns out to be missing. Later lookups then
        // report "does not exist" rather than "not declared".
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
        // Json::accept only validates the syntax. Documents are parsed again by checkComputed.
        if (bundleFileKind(path) == "artifactJson" && !Json::accept(content)) {
            problem("document does not parse: " + path);
        }
        // Both suffixes are four characters long, which is why a fixed length of 4 is compared.
        for (const char* suffix : {".tmp", ".bak"}) {
            if (path.size() > 4 && path.compare(path.size() - 4, 4, suffix) == 0) {
                problem("leftover of a write transaction: " + path);
            }
        }
    }
    // The error_code overload lets a missing or unreadable files directory end the loop without
    // throwing.
    std::error_code ec;
    for (fs::directory_iterator it(outDir / kBundleFilesDirName, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string ref = kBundleFilesPrefix + it->path().filename().string();
        if (!declaredBytes.count(ref)) {
            problem("file not declared in the manifest: " + ref);
        }
    }
}

// Checks the order and payload kind of each record, then validates the records' contents, meshes
// first.
void Checker::checkRecords() {
    if (!manifest.contains("artifacts") || !manifest["artifacts"].is_array()) {
        problem("manifest has no artifacts array");
        return;
    }
    // Records must follow the order of kArtifactKinds, each type at most once, although kinds may
    // be skipped. The search starts just after the last match. For example, after "volumeIndex" (k
    // = 3), a "topologyComponentIndex" is searched for from k = 4 on, is not found, and is
    // rejected.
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
        // Only records that pass the order test are kept, so there is at most one per type.
        records[type] = record;
    }
    // Mesh documents first: the overlays are checked against their faces. A
    // mesh too large for its document still reaches the viewer as its STL
    // copy, with the same faces in the same order; a document missing for
    // any other reason leaves its overlays without a mesh.
    for (const char* meshType : {"acceptedMesh", "analysisMesh"}) {
        if (records.count(meshType)) {
            checkRecord(records[meshType]);
        }
        // This runs after checkRecord so that a mesh whose document loaded already has meshFaces
        // set. loadStlCorners then returns without reading the copy.
        loadStlCorners(std::string(meshType) + ".stl", meshType);
    }
    // std::map iterates in alphabetical order, not manifest order. The overlay checks only read
    // the mesh maps filled above, so their order among themselves does not change the results.
    for (const auto& [type, record] : records) {
        if (type != "acceptedMesh" && type != "analysisMesh") {
            checkRecord(record);
        }
    }
}

// Computed records go to checkComputed. The other three statuses must give a reason, list no
// buffers and leave no document on disk.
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
    // A document on disk under a status other than computed counts as a leftover, except for the
    // two types that are written in place.
    if (!writesWithoutTransaction(type) && fs::exists(pathOf(documentRef))) {
        problem(type + ": " + status + " record left its document behind");
    }
}

// Validates a computed record against its document and loads its buffers, then runs the content
// check for its type.
void Checker::checkComputed(const std::string& type, const Json& record) {
    if (record.value("coordinateSpace", "") != "viewer_mesh") {
        problem(type + ": computed record is not in viewer_mesh space");
    }
    const std::string documentRef = kBundleFilesPrefix + type + ".json";
    if (!declaredAndPresent(documentRef, type)) {
        return;
    }
    // Parsing with exceptions turned off returns a discarded value on bad input, which fails
    // is_object below.
    const Json doc = Json::parse(readFile(pathOf(documentRef)), nullptr, false);
    if (!doc.is_object()) {
        problem(type + ": document is not a JSON object");
        return;
    }
    // The document is stored before the remaining checks, because the checks for each type read it
    // from `documents`.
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
        // A viewer opens the overlay's mesh by its document: an STL copy of a
        // mesh whose document is missing does not stand in for it.
        const std::string meshType = documentType(meshRef);
        if (!declaredAndPresent(meshRef, type + " meshRef") || !records.count(meshType) ||
            records[meshType].value("status", "") != "computed") {
            problem(type + ": meshRef " + meshRef + " names no published mesh");
        }
    }
    const Json docBuffers = doc.value("buffers", Json::object());
    std::set<std::string> names;
    // For each buffer the record lists: a unique name, a known component type, a name that follows
    // the rule, a matching description in the document, and a file whose size fits the count.
    for (const Json& buffer : record.value("buffers", Json::array())) {
        const std::string name = buffer.value("name", "");
        const std::string ref = buffer.value("ref", "");
        const std::string componentType = buffer.value("componentType", "");
        const std::uint64_t count = buffer.value("count", std::uint64_t{0});
        // The names are kept both to catch repeats and, afterwards, to find buffers that the
        // document describes but the record omits.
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
        // Example: buffer "gaps" of type float32 in "thicknessGap" must be
        // "<prefix>thicknessGap.gaps.f32.bin".
        if (ref != kBundleFilesPrefix + type + "." + name + suffix) {
            problem(type + ": buffer " + name + " is misnamed: " + ref);
        }
        const Json described = describedBuffer(name, doc);
        if (!described.is_object() || described.value("ref", "") != ref ||
            described.value("componentType", "") != componentType ||
            described.value("count", std::uint64_t{0}) != count) {
            problem(type + ": document does not describe buffer " + name + " as the record does");
        }
        if (!declaredAndPresent(ref, type)) {
            continue;
        }
        LoadedBuffer loaded{componentType, readFile(pathOf(ref))};
        // A float32 or uint32 element takes four bytes, so a count of 10 needs exactly 40 bytes. A
        // buffer that fails this test is not stored, so the check for its type sees it as absent.
        if (loaded.bytes.size() != 4 * count) {
            problem(type + ": buffer " + name + " holds " + std::to_string(loaded.bytes.size()) +
                    " bytes for a count of " + std::to_string(count));
            continue;
        }
        // This check only rejects infinities. Checks for individual types call finiteValues where
        // NaN is also forbidden.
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
    // The reverse direction: every buffer that the document describes must also be listed in the
    // record.
    for (const auto& item : docBuffers.items()) {
        if (!names.count(item.key())) {
            problem(type + ": document describes buffer " + item.key() + " the record lacks");
        }
    }
    const Json volumeBuffers = doc.contains("volumeMesh") && doc["volumeMesh"].is_object()
                                   ? doc["volumeMesh"].value("buffers", Json::object())
                                   : Json::object();
    for (const auto& item : volumeBuffers.items()) {
        // Any volume key other than "positions" is treated as the indices buffer.
        const std::string name = item.key() == "positions" ? "volumePositions" : "volumeIndices";
        if (!names.count(name)) {
            problem(type + ": document describes volume mesh buffer " + item.key() +
                    " the record lacks");
        }
    }
    // Dispatch uses the record's payloadKind, which checkRecords has already compared with
    // kArtifactKinds. "edgeSegments" covers boundaryEdge, nmEdge, innerCorner and sharpEdge, and
    // "pointCloud" covers undercut and toolUnreachable.
    const std::string payloadKind = record.value("payloadKind", "");
    if (type == "acceptedMesh" || type == "analysisMesh") {
        checkMeshDocument(type);
    } else if (type == "topologyComponentIndex" || type == "volumeIndex" ||
               type == "shellComponentIndex") {
        checkFaceIndexDocument(type, record);
    } else if (type == "thicknessGap") {
        checkThicknessGapDocument(type, record);
    } else if (payloadKind == "edgeSegments") {
        checkEdgeSegmentDocument(type, record);
    } else if (type == "selfIntersectionFace") {
        checkSelfIntersectionDocument(type, record);
    } else if (type == "undercutSurface") {
        checkUndercutSurfaceDocument(type, record);
    } else if (payloadKind == "pointCloud") {
        checkPointCloudDocument(type, record);
    }
}

// Takes positions from the binary buffer when there is one, otherwise from an inline "positions"
// array. On success it records the mesh's face count and corners under its document ref, for the
// overlay checks.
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
    // Nine floats make one triangle, so 36 values give 4 faces. Zero values are rejected too,
    // which leaves no empty mesh for overlays to refer to.
    if (values == 0 || values % 9 != 0) {
        problem(type + ": " + std::to_string(values) + " position values are not whole faces");
        return;
    }
    const std::uint64_t faces = values / 9;
    // The key is the document ref that overlay records give as their meshRef.
    const std::string meshRef = kBundleFilesPrefix + type + ".json";
    meshFaces[meshRef] = faces;
    std::vector<float>& corners = meshCorners[meshRef];
    corners.resize(values);
    for (std::size_t i = 0; i < values; ++i) {
        corners[i] = buffers[type].count("positions") ? buffers[type]["positions"].floatAt(i)
                                                      : doc["positions"][i].get<float>();
    }
    // manifest is a mutable Json, so operator[] on a missing "accepted" key inserts a null. That
    // null is reported here. Both mesh types are compared with the accepted mesh's face count.
    const Json& accepted = manifest["meshes"]["accepted"];
    if (accepted.is_null()) {
        problem(type + ": published although the manifest names no accepted mesh");
    } else if (accepted.value("faceCount", std::uint64_t{0}) != faces) {
        problem(type + ": " + std::to_string(faces) + " faces, the manifest's accepted mesh has " +
                accepted["faceCount"].dump());
    }
}

// One uint32 per face of the referenced mesh, each within the range allowed for its type.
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

// Falls back to the STL copy only when no mesh document gave corners, the copy exists, and the
// mesh record's reason is "artifact_too_large". The corners then stand in for the document in
// later overlay checks.
void Checker::loadStlCorners(const std::string& fileName, const std::string& meshType) {
    const std::string meshRef = kBundleFilesPrefix + meshType + ".json";
    const fs::path path = pathOf(kBundleFilesPrefix + fileName);
    if (meshFaces.count(meshRef) || !fs::is_regular_file(path) || !records.count(meshType) ||
        records[meshType].value("reason", "") != "artifact_too_large") {
        return;
    }
    const std::string bytes = readFile(path);
    std::uint32_t count = 0;
    // Binary STL layout: an 80-byte header, a 4-byte face count, then 50 bytes per face (a 12-byte
    // normal, nine floats of corners, and a 2-byte attribute).
    if (bytes.size() >= 84) {
        std::memcpy(&count, bytes.data() + 80, 4);
    }
    // The size must match the count exactly. For example, 2 faces need 84 + 100 = 184 bytes.
    if (bytes.size() < 84 || bytes.size() != 84 + 50ull * count) {
        return;  // reported by the STL check
    }
    std::vector<float>& corners = meshCorners[meshRef];
    corners.resize(9ull * count);
    for (std::uint32_t f = 0; f < count; ++f) {
        // Skips the 12-byte normal and copies the 36 bytes of the three corners straight into nine
        // floats.
        std::memcpy(corners.data() + 9ull * f, bytes.data() + 84 + 50ull * f + 12, 36);
    }
    meshFaces[meshRef] = count;
}

// Built once per mesh ref. Each face's corners are sorted and then the list is sorted, so an
// exported face can be looked up with binary_search in any winding.
const std::vector<Triangle>& Checker::trianglesOf(const std::string& meshRef) {
    std::vector<Triangle>& triangles = meshTriangles[meshRef];
    const std::vector<float>& corners = meshCorners[meshRef];
    if (triangles.empty() && !corners.empty()) {
        triangles.reserve(corners.size() / 9);
        for (std::size_t f = 0; f < corners.size() / 9; ++f) {
            triangles.push_back(sortedTriangle(cornerAt(corners, 3 * f),
                                               cornerAt(corners, 3 * f + 1),
                                               cornerAt(corners, 3 * f + 2)));
        }
        std::sort(triangles.begin(), triangles.end());
    }
    return triangles;
}

// Three edges per face, with the ends sorted. After sort and unique, an edge shared by two faces
// appears once. The reserve allows three edges per face before that removal.
const std::vector<Segment>& Checker::edgesOf(const std::string& meshRef) {
    std::vector<Segment>& edges = meshEdges[meshRef];
    const std::vector<float>& corners = meshCorners[meshRef];
    if (edges.empty() && !corners.empty()) {
        edges.reserve(corners.size() / 3);
        for (std::size_t f = 0; f < corners.size() / 9; ++f) {
            for (std::size_t k = 0; k < 3; ++k) {
                edges.push_back(sortedSegment(cornerAt(corners, 3 * f + k),
                                              cornerAt(corners, 3 * f + (k + 1) % 3)));
            }
        }
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    }
    return edges;
}

// Reports only the first NaN or infinity, with its index. operator[] would insert an empty buffer
// for an absent name, which passes, so callers test for presence first.
bool Checker::finiteValues(const std::string& type, const std::string& name) {
    const LoadedBuffer& buffer = buffers[type][name];
    for (std::size_t i = 0; i < buffer.count(); ++i) {
        if (!std::isfinite(buffer.floatAt(i))) {
            problem(type + ": buffer " + name + " holds a non-finite value at " +
                    std::to_string(i));
            return false;
        }
    }
    return true;
}

// One value per face of the referenced mesh: a thickness or gap above zero,
// or NaN for a face without one; component ids numbered from 1 (0 for none).
void Checker::checkThicknessGapDocument(const std::string& type, const Json& record) {
    const std::string meshRef = record.value("meshRef", "");
    if (!meshFaces.count(meshRef)) {
        return;  // reported with the meshRef
    }
    const std::uint64_t faces = meshFaces[meshRef];
    for (const char* name : {"thicknesses", "gaps", "thicknessComponentIds", "gapComponentIds"}) {
        if (!buffers[type].count(name)) {
            continue;
        }
        const LoadedBuffer& values = buffers[type][name];
        if (values.count() != faces) {
            problem(type + ": " + std::to_string(values.count()) + " " + name + " for " +
                    std::to_string(faces) + " faces of " + meshRef);
            continue;
        }
        const bool ids = values.componentType == "uint32";
        for (std::size_t i = 0; i < values.count(); ++i) {
            // uint32 id buffers allow 0 up to the face count. The float buffers allow only NaN or
            // a finite value above zero, so 0 and negative values are rejected.
            const bool good = ids ? values.uintAt(i) <= faces
                                  : std::isnan(values.floatAt(i)) ||
                                        (std::isfinite(values.floatAt(i)) && values.floatAt(i) > 0);
            if (!good) {
                problem(type + ": face " + std::to_string(i) + " has an impossible " + name);
                break;
            }
        }
    }
    // Of the four buffers, only these two are required.
    for (const char* name : {"thicknesses", "gaps"}) {
        if (!buffers[type].count(name)) {
            problem(type + ": no " + name + " buffer");
        }
    }
}

// Six float32 per segment; boundary runs chain end to start; segments on a
// referenced mesh are edges of its faces.
void Checker::checkEdgeSegmentDocument(const std::string& type, const Json& record) {
    const Json& doc = documents[type];
    const std::uint64_t segments = doc.value("segmentCount", std::uint64_t{0});
    if (!buffers[type].count("positions")) {
        if (doc.value("omittedReason", "") != "artifact_too_large" ||
            record.value("omittedReason", "") != "artifact_too_large") {
            problem(type + ": segments without positions and without the reason");
        }
        return;
    }
    const LoadedBuffer& positions = buffers[type]["positions"];
    // Two ends of three floats each, so 4 segments need 24 values.
    if (positions.count() != 6 * segments) {
        problem(type + ": " + std::to_string(positions.count()) + " position values for " +
                std::to_string(segments) + " segments");
        return;
    }
    if (!finiteValues(type, "positions")) {
        return;
    }
    // Copied into a float vector so that cornerAt can read the ends. Segment s runs from corner 2s
    // to corner 2s + 1.
    std::vector<float> values(positions.count());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = positions.floatAt(i);
    }
    // Cycles must start at segment 0, be non-empty, follow each other without gaps, and together
    // cover every segment. For example, cycles {0, 3} and {3, 2} cover 5 segments.
    if (type == "boundaryEdge") {
        const Json cycles = doc.value("cycles", Json::array());
        if (doc.value("cycleCount", std::uint64_t{0}) != cycles.size()) {
            problem(type + ": cycleCount differs from the cycles listed");
        }
        std::uint64_t next = 0;
        for (const Json& cycle : cycles) {
            const std::uint64_t start = cycle.value("start", std::uint64_t{0});
            const std::uint64_t count = cycle.value("count", std::uint64_t{0});
            if (start != next || count == 0 || start + count > segments) {
                problem(type + ": cycles do not cover the segments in order");
                break;
            }
            for (std::uint64_t s = start; s + 1 < start + count; ++s) {
                // Within a run, each segment's end must equal the start of the next one exactly.
                // For example, corner 1 must equal corner 2.
                if (cornerAt(values, 2 * s + 1) != cornerAt(values, 2 * (s + 1))) {
                    problem(type + ": segment " + std::to_string(s + 1) +
                            " does not continue its run");
                    break;
                }
            }
            next = start + count;
        }
        if (next != segments) {
            problem(type + ": cycles cover " + std::to_string(next) + " of " +
                    std::to_string(segments) + " segments");
        }
    }
    const std::string meshRef = record.value("meshRef", "");
    // Edge membership is checked only when the record names a mesh whose corners are loaded.
    if (meshRef.empty() || !meshCorners.count(meshRef) || segments == 0) {
        return;
    }
    const std::vector<Segment>& edges = edgesOf(meshRef);
    for (std::uint64_t s = 0; s < segments; ++s) {
        const Segment segment = sortedSegment(cornerAt(values, 2 * s), cornerAt(values, 2 * s + 1));
        // The comparison uses exact float equality against the mesh's unique, sorted edges, with
        // both ends sorted on each side. Only the first stray segment is reported.
        if (!std::binary_search(edges.begin(), edges.end(), segment)) {
            problem(type + ": segment " + text(segment[0]) + " - " + text(segment[1]) +
                    " is no edge of " + meshRef);
            break;
        }
    }
}

// Every pair names two faces of the referenced mesh, and the local vertices
// the document gives for each face are that face's corners, in order.
void Checker::checkSelfIntersectionDocument(const std::string& type, const Json& record) {
    const Json& doc = documents[type];
    const std::uint64_t vertexCount = doc.value("vertexCount", std::uint64_t{0});
    if (!buffers[type].count("vertices")) {
        problem(type + ": no vertices buffer");
        return;
    }
    const LoadedBuffer& vertexBuffer = buffers[type]["vertices"];
    // When finiteValues fails, it records its own message as well as this one.
    if (vertexBuffer.count() != 3 * vertexCount || !finiteValues(type, "vertices")) {
        problem(type + ": " + std::to_string(vertexBuffer.count()) + " vertex values for " +
                std::to_string(vertexCount) + " vertices");
        return;
    }
    std::vector<float> vertices(vertexBuffer.count());
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = vertexBuffer.floatAt(i);
    }
    const Json pairs = doc.value("pairs", Json::array());
    // The listed pairs must match exportedPairCount and must not exceed totalPairCount.
    if (doc.value("exportedPairCount", std::uint64_t{0}) != pairs.size() ||
        pairs.size() > doc.value("totalPairCount", std::uint64_t{0})) {
        problem(type + ": pair counts disagree with the pairs listed");
    }
    const std::string meshRef = record.value("meshRef", "");
    if (!meshFaces.count(meshRef)) {
        return;  // reported with the meshRef
    }
    const std::uint64_t faces = meshFaces[meshRef];
    const std::vector<float>& corners = meshCorners[meshRef];
    for (const Json& pair : pairs) {
        for (const char* side : {"A", "B"}) {
            // A missing face id defaults to the face count, which fails the range test below.
            const std::uint64_t face = pair.value(std::string("face") + side + "Id", faces);
            const Json local = pair.value(std::string("face") + side, Json::array());
            if (face >= faces) {
                problem(type + ": pair names face " + std::to_string(face) + " of " +
                        std::to_string(faces));
                return;
            }
            if (local.size() != 3) {
                problem(type + ": pair face without three vertices");
                return;
            }
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint64_t v = local[k].get<std::uint64_t>();
                if (v >= vertexCount) {
                    problem(type + ": pair vertex " + std::to_string(v) + " out of range");
                    return;
                }
                // Local vertex k of a side must equal corner k of that face exactly. The same face
                // starting at another corner, or wound the other way, is rejected.
                if (cornerAt(vertices, v) != cornerAt(corners, 3 * face + k)) {
                    problem(type + ": face " + std::to_string(face) + " corner " +
                            std::to_string(k) + " is drawn at " + text(cornerAt(vertices, v)) +
                            " but lies at " + text(cornerAt(corners, 3 * face + k)));
                    return;
                }
            }
        }
        // Both ids were range checked above, so this only compares two known faces.
        if (pair.value("faceAId", 0) == pair.value("faceBId", 0)) {
            problem(type + ": a face paired with itself");
            return;
        }
    }
}

// Nine float32 per exported face, at most 50,000 faces; each exported
// triangle is a face of the referenced mesh.
void Checker::checkUndercutSurfaceDocument(const std::string& type, const Json& record) {
    const Json& doc = documents[type];
    const std::uint64_t exported = doc.value("exportedFaceCount", std::uint64_t{0});
    const std::uint64_t total = doc.value("totalFaceCount", std::uint64_t{0});
    // The cap is 50,000 faces. With a total of 60,000, truncated must be true and exported at most
    // 50,000. With a total of 30,000, truncated must be false and exported exactly 30,000.
    if (exported > total || exported > 50000 || doc.value("truncated", false) != (total > 50000) ||
        (total <= 50000 && exported != total)) {
        problem(type + ": face counts and truncation disagree");
    }
    if (!buffers[type].count("vertices")) {
        problem(type + ": no vertices buffer");
        return;
    }
    const LoadedBuffer& vertexBuffer = buffers[type]["vertices"];
    // Vertices are not shared: vertexCount must be three per exported face, so 10 faces need 30
    // vertices and 90 floats.
    if (vertexBuffer.count() != 9 * exported ||
        doc.value("vertexCount", std::uint64_t{0}) * 3 != vertexBuffer.count()) {
        problem(type + ": " + std::to_string(vertexBuffer.count()) + " vertex values for " +
                std::to_string(exported) + " faces");
        return;
    }
    if (!finiteValues(type, "vertices")) {
        return;
    }
    const std::string meshRef = record.value("meshRef", "");
    if (!meshCorners.count(meshRef)) {
        return;  // reported with the meshRef
    }
    const std::vector<Triangle>& triangles = trianglesOf(meshRef);
    std::vector<float> values(vertexBuffer.count());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = vertexBuffer.floatAt(i);
    }
    // Each exported face is sorted and looked up among the mesh's sorted triangles, so corner
    // order and winding do not matter.
    for (std::uint64_t f = 0; f < exported; ++f) {
        const Triangle t = sortedTriangle(cornerAt(values, 3 * f), cornerAt(values, 3 * f + 1),
                                          cornerAt(values, 3 * f + 2));
        if (!std::binary_search(triangles.begin(), triangles.end(), t)) {
            problem(type + ": exported face " + std::to_string(f) + " is no face of " + meshRef);
            return;
        }
    }
}

// Three float32 per point, every point near the part the cloud belongs to
// (within half the part's diagonal of its box: the grid's frame may be turned
// against the axes), and an optional volume mesh whose indices stay in range.
void Checker::checkPointCloudDocument(const std::string& type, const Json& record) {
    const Json& doc = documents[type];
    const std::uint64_t points = doc.value("pointCount", std::uint64_t{0});
    if (!buffers[type].count("positions")) {
        problem(type + ": no positions buffer");
        return;
    }
    const LoadedBuffer& positions = buffers[type]["positions"];
    if (positions.count() != 3 * points) {
        problem(type + ": " + std::to_string(positions.count()) + " position values for " +
                std::to_string(points) + " points");
        return;
    }
    // The volume mesh is checked even when the positions later turn out to be non-finite.
    checkVolumeMesh(type, record);
    if (!finiteValues(type, "positions")) {
        return;
    }
    const std::string meshRef = record.value("meshRef", "");
    if (!meshCorners.count(meshRef) || meshCorners[meshRef].empty()) {
        return;
    }
    const std::vector<float>& corners = meshCorners[meshRef];
    // The axis-aligned box of every mesh corner, seeded from the first corner.
    Corner lo = cornerAt(corners, 0);
    Corner hi = lo;
    for (std::size_t c = 0; c < corners.size() / 3; ++c) {
        for (std::size_t a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], corners[3 * c + a]);
            hi[a] = std::max(hi[a], corners[3 * c + a]);
        }
    }
    double diagonal = 0;
    for (std::size_t a = 0; a < 3; ++a) {
        diagonal += double(hi[a] - lo[a]) * double(hi[a] - lo[a]);
    }
    // The margin is half the box's diagonal plus the document's "size" (0 if absent). For a 100 x
    // 100 x 20 box the diagonal is about 142.8, so with a size of 2 the margin is about 73.4. A
    // point 80 beyond the box on any axis is then reported.
    const double margin = 0.5 * std::sqrt(diagonal) + doc.value("size", 0.0);
    for (std::uint64_t p = 0; p < points; ++p) {
        for (std::size_t a = 0; a < 3; ++a) {
            const double x = positions.floatAt(3 * p + a);
            if (x < lo[a] - margin || x > hi[a] + margin) {
                problem(type + ": point " + std::to_string(p) + " lies far off " + meshRef);
                return;
            }
        }
    }
}

// For "undercut" it also reconciles the record's volume mesh status with the document. For any
// type whose document has a volume mesh, the buffers must exist, the counts must agree and the
// indices must stay in range.
void Checker::checkVolumeMesh(const std::string& type, const Json& record) {
    const Json& doc = documents[type];
    const bool described = doc.contains("volumeMesh");
    if (type == "undercut") {
        const Json volumeMesh = record.value("volumeMesh", Json::object());
        const std::string status = volumeMesh.value("status", "");
        // The record must say "computed" exactly when the document describes a volume mesh, and
        // "omitted" otherwise.
        if (status != (described ? "computed" : "omitted")) {
            problem(type + ": volume mesh status " + status + " disagrees with the document");
        }
        if (status == "omitted" && volumeMesh.value("reason", "").empty()) {
            problem(type + ": volume mesh omitted without a reason");
        }
    }
    if (!described) {
        return;
    }
    const Json& volume = doc["volumeMesh"];
    const std::uint64_t vertexCount = volume.value("vertexCount", std::uint64_t{0});
    const std::uint64_t indexCount = volume.value("indexCount", std::uint64_t{0});
    if (!buffers[type].count("volumePositions") || !buffers[type].count("volumeIndices")) {
        problem(type + ": volume mesh without both of its buffers");
        return;
    }
    const LoadedBuffer& indices = buffers[type]["volumeIndices"];
    // Three floats per vertex, and the index count must match the buffer and form whole triangles.
    if (buffers[type]["volumePositions"].count() != 3 * vertexCount ||
        indices.count() != indexCount || indexCount % 3 != 0) {
        problem(type + ": volume mesh counts disagree with its buffers");
        return;
    }
    // A non-finite position is reported, but the result is not acted on, so the indices are still
    // checked.
    finiteValues(type, "volumePositions");
    for (std::size_t i = 0; i < indices.count(); ++i) {
        // Every index must name an existing vertex. With 8 vertices, the valid range is 0..7.
        if (indices.uintAt(i) >= vertexCount) {
            problem(type + ": volume mesh index " + std::to_string(indices.uintAt(i)) +
                    " out of range of " + std::to_string(vertexCount) + " vertices");
            return;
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
    // find_first_not_of('\0') below 80 means a non-zero header byte. A wholly zero header makes
    // the first non-zero byte fall at the count or later.
    if (bytes.size() < 84 || bytes.size() != 84 + 50ull * count ||
        bytes.find_first_not_of('\0') < 80) {
        problem(fileName + ": not a binary STL with a zero header");
        return;
    }
    if (count != accepted.value("faceCount", std::uint64_t{0})) {
        problem(fileName + ": " + std::to_string(count) +
                " faces, the manifest's accepted mesh has " + accepted["faceCount"].dump());
    }
    // The mesh's positions are compared byte for byte only when their count matches nine floats
    // per STL face.
    const LoadedBuffer* positions = nullptr;
    if (buffers.count(meshType) && buffers[meshType].count("positions") &&
        buffers[meshType]["positions"].count() == 9ull * count) {
        positions = &buffers[meshType]["positions"];
    }
    for (std::uint32_t f = 0; f < count; ++f) {
        const char* record = bytes.data() + 84 + 50ull * f;
        // Bytes 48 and 49 of each 50-byte face are the attribute, which must be zero.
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
    // The project's reader is given the weld tolerance. The face count it returns must equal the
    // header's count.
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

// Public entry point. A missing or unparsable manifest returns a single problem at once. Otherwise
// checks run in a fixed order: files, records, then the STL copies, because each step reads maps
// filled by the one before it.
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
    // Any problems the file list check found are returned together with this one.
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
