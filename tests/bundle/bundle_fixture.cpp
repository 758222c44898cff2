/*
 * Builds small bundles for the output tests, then either writes them straight into an output
 * directory or runs them through staging, manifest writing, verification and publication as the
 * driver does. bundleState reads a directory back into a short verdict. makeBundle, manifestText
 * and declaredFiles all derive their results from one BundleContent and walk its files map in
 * sorted name order, so the manifest, the declared list and the written files agree. Each file's
 * manifest path is "files/" plus its name, the same key bundleState rebuilds from the directory
 * before comparing.
 */
#include "tests/bundle/bundle_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "bundle/publication/bundle_publication.h"
#include "bundle/publication/bundle_staging.h"
#include "common/sha256.h"
#include "tests/support/json_io.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {

namespace fs = std::filesystem;

namespace {

// Picks the manifest's kind by extension first, then by exact name. For example,
// "acceptedMesh.json" is artifactJson, "acceptedMesh.stl" is sourceMesh, and
// "acceptedMesh.positions.f32.bin" falls through to artifactBuffer.
std::string kindOf(const std::string& name) {
    if (fs::path(name).extension() == ".json")
        return "artifactJson";
    if (name == "acceptedMesh.stl" || name == "analysisMesh.stl")
        return "sourceMesh";
    return "artifactBuffer";
}

std::string digestOf(const std::string& bytes) {
    return sha256HexOf(bytes.data(), bytes.size());
}

}  // namespace

BundleContent makeBundle(const std::string& tag) {
    BundleContent bundle;
    bundle.tag = tag;
    bundle.files["acceptedMesh.json"] = "{\"tag\":\"" + tag + "\"}";
    // Holds 12 bytes per tag character, all equal to the tag's first character. Tag "ab" gives 24
    // bytes of 'a', so the size changes with the tag's length.
    bundle.files["acceptedMesh.positions.f32.bin"] = std::string(12 * tag.size(), tag[0]);
    // 84 NUL bytes followed by the tag, so tags of equal length still give different digests.
    bundle.files["acceptedMesh.stl"] = std::string(84, '\0') + tag;
    return bundle;
}

std::string manifestText(const BundleContent& bundle) {
    // ordered_json keeps insertion order, so the text lists schemaVersion, kind, tag and files,
    // and each entry as path, bytes, sha256, kind.
    nlohmann::ordered_json manifest;
    manifest["schemaVersion"] = 1;
    manifest["kind"] = "vantrel.analysis-bundle";
    manifest["tag"] = bundle.tag;
    manifest["files"] = nlohmann::ordered_json::array();
    // std::map iterates by name. makeBundle's files therefore come out as acceptedMesh.json, then
    // acceptedMesh.positions.f32.bin, then acceptedMesh.stl.
    for (const auto& [name, bytes] : bundle.files) {
        manifest["files"].push_back({{"path", "files/" + name},
                                     {"bytes", bytes.size()},
                                     {"sha256", digestOf(bytes)},
                                     {"kind", kindOf(name)}});
    }
    // The trailing newline is part of the manifest bytes, so any size or digest taken of this text
    // includes it.
    return dumpJson(manifest) + "\n";
}

std::vector<DeclaredBundleFile> declaredFiles(const BundleContent& bundle) {
    std::vector<DeclaredBundleFile> declared;
    for (const auto& [name, bytes] : bundle.files) {
        // Uses the same path prefix and kind as manifestText, so verification can match declared
        // files against manifest entries one for one.
        declared.push_back({"files/" + name, bytes.size(), kindOf(name)});
    }
    return declared;
}

void writePublishedBundle(const fs::path& outDir, const BundleContent& bundle) {
    fs::create_directories(outDir / "files");
    for (const auto& [name, bytes] : bundle.files) {
        writeFile(outDir / "files" / name, bytes);
    }
    writeFile(outDir / "manifest.json", manifestText(bundle));
}

bool stageAndPublish(const fs::path& outDir, const BundleContent& bundle, Watchdog& watchdog,
                     std::string& error) {
    BundleStaging staging;
    // If staging cannot be prepared, nothing has been written and there is nothing to remove.
    if (!prepareBundleStaging(outDir.string(), staging, error)) {
        return false;
    }
    for (const auto& [name, bytes] : bundle.files) {
        writeFile(staging.filesDir / name, bytes);
    }
    // As the driver does: through the descriptors the staging record holds.
    const bool ok = writeManifestFile(stagedManifest(staging), manifestText(bundle), error) &&
                    verifyBundleFiles(stagedFilesDir(staging), stagedManifest(staging),
                                      declaredFiles(bundle), error) &&
                    publishBundle(staging, watchdog, error);
    if (!ok) {
        // Any failed step removes the staging directory, so a test can check that outDir holds no
        // leftovers.
        removeStagingDir(staging);
    }
    return ok;
}

void armIdleWatchdog(Watchdog& watchdog, std::int64_t timeoutNs) {
    // The deadline is timeoutNs past the current monotonic time. Clearing stop and publishing
    // leaves the record as if no publication had started.
    watchdog.deadline = monotonicNowNs() + timeoutNs;
    watchdog.stop = false;
    watchdog.publishing = false;
}

std::string bundleState(const fs::path& outDir) {
    // Any entry besides files and manifest.json marks the directory broken before anything else is
    // read. A leftover staging or backup directory is one such entry.
    for (const std::string& name : entryNames(outDir)) {
        if (name != "files" && name != "manifest.json") {
            return "broken: stray entry " + name;
        }
    }
    const fs::path files = outDir / "files";
    const fs::path manifestPath = outDir / "manifest.json";
    const bool hasFiles = fs::exists(files);
    const bool hasManifest = fs::exists(manifestPath);
    // Neither entry present counts as empty. Exactly one present is reported as broken, naming
    // which one is missing.
    if (!hasFiles && !hasManifest) {
        return "empty";
    }
    if (!hasFiles || !hasManifest) {
        return hasFiles ? "broken: files without manifest" : "broken: manifest without files";
    }
    nlohmann::json manifest;
    try {
        manifest = parseJson(readFile(manifestPath));
    } catch (const nlohmann::json::parse_error&) {
        return "broken: unreadable manifest";
    }
    // A manifest that parses but lacks files or tag is reported the same as one that does not
    // parse.
    if (!manifest.contains("files") || !manifest.contains("tag")) {
        return "broken: unreadable manifest";
    }
    // Both maps key on "files/<name>" and hold a size and a hex digest. One equality test
    // therefore catches a missing file, an extra file, a wrong size or changed bytes.
    std::map<std::string, std::pair<std::uint64_t, std::string>> listed;
    for (const auto& entry : manifest["files"]) {
        listed[entry["path"].get<std::string>()] = {entry["bytes"].get<std::uint64_t>(),
                                                    entry["sha256"].get<std::string>()};
    }
    std::map<std::string, std::pair<std::uint64_t, std::string>> present;
    for (const std::string& name : entryNames(files)) {
        const std::string bytes = readFile(files / name);
        present["files/" + name] = {bytes.size(), digestOf(bytes)};
    }
    if (listed != present) {
        return "broken: manifest " + manifest["tag"].get<std::string>() +
               " does not describe files/";
    }
    return manifest["tag"].get<std::string>();
}

std::vector<std::string> entryNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads turn a missing directory into an empty list instead of an
    // exception. The loop also stops at the first iteration error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // directory_iterator order is unspecified, so sorting gives callers a stable list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vantrel::test
