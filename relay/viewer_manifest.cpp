// SPDX-License-Identifier: Apache-2.0
#include "viewer_manifest.h"

#include <nlohmann/json.hpp>

namespace kelomar::relay {

// Turns the first embedded file named kFileName into a ViewerManifest, or gives std::nullopt as
// soon as one part does not fit, so a caller does not see a half-filled value. A later file of the
// same name is not tried when the first one fails.
std::optional<ViewerManifest> ViewerManifest::read(std::span<const EmbeddedFile> files) {
    for (const EmbeddedFile& file : files) {
        if (file.name != kFileName) {
            continue;
        }
        // With exceptions turned off, malformed text gives a discarded value, which is not an
        // object and so fails the next check.
        const nlohmann::json json = nlohmann::json::parse(file.bytes, nullptr, false);
        if (!json.is_object() || !json.contains("bundle") || !json.contains("files")) {
            return std::nullopt;
        }
        // The JSON is const, where operator[] must not meet a missing key; hence contains() before
        // each lookup.
        const nlohmann::json& bundle = json["bundle"];
        const nlohmann::json& listed = json["files"];
        if (!bundle.is_object() || !bundle.contains("file") || !bundle["file"].is_string() ||
            !bundle.contains("sha384") || !bundle["sha384"].is_string() || !listed.is_object()) {
            return std::nullopt;
        }
        ViewerManifest manifest;
        manifest.bundleFile = bundle["file"].get<std::string>();
        manifest.bundleSha384 = bundle["sha384"].get<std::string>();
        for (const auto& [name, sha384] : listed.items()) {
            if (!sha384.is_string()) {
                return std::nullopt;
            }
            manifest.files.emplace(name, sha384.get<std::string>());
        }
        // The bundle's hash stands twice in the manifest, and the two must agree.
        const auto listedBundle = manifest.files.find(manifest.bundleFile);
        if (listedBundle == manifest.files.end() || listedBundle->second != manifest.bundleSha384) {
            return std::nullopt;
        }
        return manifest;
    }
    return std::nullopt;
}

}  // namespace kelomar::relay
