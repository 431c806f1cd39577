// SPDX-License-Identifier: Apache-2.0
// The viewer page's manifest: read from the files built in, and true to
// their bytes, for the stand-in page and for the relay's own.
#include "viewer_manifest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <set>
#include <string>
#include <vector>

namespace kelomar::test {

std::span<const relay::EmbeddedFile> fixtureViewerFiles();

namespace {

using relay::EmbeddedFile;
using relay::ViewerManifest;

// SHA-384 in base64, as an integrity attribute writes it.
std::string sha384(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha384(), nullptr), 1);
    // The length macro counts the terminating NUL: a digest of 48 bytes needs 64 characters, so 65
    // are reserved and the resize below cuts the string back to 64.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), digest, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

// Every file but the manifest is listed with its own hash, and nothing else.
void expectTrueToItsFiles(std::span<const EmbeddedFile> files) {
    const std::optional<ViewerManifest> manifest = ViewerManifest::read(files);
    // A fatal assertion leaves only this helper, not the calling test, so a test that goes on to
    // use a manifest has to assert again itself.
    ASSERT_TRUE(manifest);
    // Collected rather than reported singly, so that one failure shows all the missing names.
    std::set<std::string> unlisted;
    for (const EmbeddedFile& file : files) {
        if (file.name == ViewerManifest::kFileName) {
            continue;
        }
        const auto listed = manifest->files.find(std::string(file.name));
        if (listed == manifest->files.end()) {
            unlisted.emplace(file.name);
        } else {
            EXPECT_EQ(listed->second, sha384(file.bytes)) << file.name;
        }
    }
    EXPECT_EQ(unlisted, std::set<std::string>());
    // The manifest does not list itself, hence the one. With no file unlisted, equal counts also
    // rule out entries for files that do not exist: five files go with four entries.
    EXPECT_EQ(manifest->files.size() + 1, files.size());
    EXPECT_TRUE(manifest->bundleFile.ends_with(".js")) << manifest->bundleFile;
}

TEST(ViewerManifest, OfTheStandInPageNamesItsBundleAndIsTrueToItsFiles) {
    expectTrueToItsFiles(fixtureViewerFiles());
    const std::optional<ViewerManifest> manifest = ViewerManifest::read(fixtureViewerFiles());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->bundleFile, "viewer-f7568fb9d3ba7986.js");
    EXPECT_EQ(manifest->bundleSha384,
              "91aPudO6eYYaMA/MxAeCFbRNHNA5Uet67EkjqEIUv5wuI8gOM2LyWjdCChBDfSLJ");
}

// The page built into the relay is what its manifest, and so the relay's
// --version, says.
TEST(ViewerManifest, OfThePageBuiltIntoTheRelayIsTrueToItsFiles) {
    // Without files there is no manifest either, and the helper's first assertion would fail.
    if (relay::viewerFiles().empty()) {
        GTEST_SKIP() << "the relay was built without a viewer page";
    }
    expectTrueToItsFiles(relay::viewerFiles());
}

TEST(ViewerManifest, NoneWithoutOneOfItsShape) {
    const std::string bundle = "viewer-0123456789abcdef.js";
    // Beyond text that is no JSON object, these lack a part, give one the wrong type, leave the
    // bundle out of the files, or list it with a different hash ("A" against "B").
    const std::vector<std::string> manifests = {
        "",
        "not json",
        "[]",
        R"({"files": {}})",
        R"({"bundle": {"file": "viewer-0123456789abcdef.js", "sha384": "A"}})",
        R"({"bundle": {"file": "viewer-0123456789abcdef.js", "sha384": "A"}, "files": []})",
        R"({"bundle": {"file": "viewer-0123456789abcdef.js"}, "files": {}})",
        R"({"bundle": {"file": 1, "sha384": "A"}, "files": {}})",
        R"({"bundle": "viewer-0123456789abcdef.js", "files": {}})",
        R"({"bundle": {"file": "viewer-0123456789abcdef.js", "sha384": "A"}, "files": {}})",
        R"({"bundle": {"file": "viewer-0123456789abcdef.js", "sha384": "A"},
            "files": {"viewer-0123456789abcdef.js": "B"}})",
        R"({"bundle": {"file": "viewer-0123456789abcdef.js", "sha384": "A"},
            "files": {"viewer-0123456789abcdef.js": "A", "index.html": 2}})",
    };
    // The bundle itself is present each time, so a refusal can only come from the manifest's text.
    for (const std::string& text : manifests) {
        const std::vector<EmbeddedFile> files = {{"index.html", "<!doctype html>"},
                                                 {"manifest.json", text},
                                                 {bundle, "console.log(1);"}};
        EXPECT_EQ(ViewerManifest::read(files), std::nullopt) << text;
    }
    const std::vector<EmbeddedFile> withoutManifest = {{"index.html", "<!doctype html>"}};
    EXPECT_EQ(ViewerManifest::read(withoutManifest), std::nullopt);
    // The counterpart to the refusals above. It is accepted although "A" is no real hash and the
    // bundle is not among the files: read checks the manifest against itself, and comparing it
    // with the bytes is left to expectTrueToItsFiles.
    const std::vector<EmbeddedFile> good = {
        {"manifest.json",
         R"({"bundle": {"file": "viewer-0123456789abcdef.js", "sha384": "A"},
             "files": {"viewer-0123456789abcdef.js": "A"}})"}};
    EXPECT_NE(ViewerManifest::read(good), std::nullopt);
}

}  // namespace
}  // namespace kelomar::test
