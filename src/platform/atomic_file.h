// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "common/bytes.h"

namespace kelomar {

// Replaces the file at `path` with `contents` so that, whatever happens to
// the process, the file holds either the old or the new contents: they are
// written to a hidden temporary beside it (`.<name>.tmp-XXXXXX`, mode
// `mode`), flushed to disk and renamed over it; then the folder is flushed.
// Temporaries left by a writer that was killed are removed first. The folder
// must exist. Returns false when the file could not be replaced.
//
// One process writes a given path at a time.
bool replaceFileAtomically(const std::filesystem::path& path, ByteView contents, mode_t mode);

}  // namespace kelomar
