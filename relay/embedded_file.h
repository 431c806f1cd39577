// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <span>
#include <string_view>

namespace kelomar::relay {

// A file built into the program at build time (see embed_files.cmake): its
// name and its bytes, both static, so any thread may read them for as long
// as the program runs.
struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// The viewer page's files, as relay/web/dist held them when the relay was
// built, in name order; none when the tree had no built page.
std::span<const EmbeddedFile> viewerFiles();

}  // namespace kelomar::relay
