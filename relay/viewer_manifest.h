// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>

#include "embedded_file.h"

namespace kelomar::relay {

// What the viewer page's manifest.json says of its files: which one is the
// script bundle, and the SHA-384 of each, in base64 as the page's
// integrity attributes write it. The relay publishes the bundle's (--version);
// a test checks every value against the bytes built in. Immutable value.
struct ViewerManifest {
    static constexpr const char* kFileName = "manifest.json";

    std::string bundleFile;
    std::string bundleSha384;
    std::map<std::string, std::string> files;  // name -> SHA-384

    // The manifest among `files`; std::nullopt when there is none or it is
    // not of this shape (an object with "bundle": {"file", "sha384"} and
    // "files": {name: sha384}, the bundle among them).
    static std::optional<ViewerManifest> read(std::span<const EmbeddedFile> files);
};

}  // namespace kelomar::relay
