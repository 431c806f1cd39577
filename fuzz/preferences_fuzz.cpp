// SPDX-License-Identifier: Apache-2.0
// The preferences file, as a user may have edited it by hand, and what the
// agent reads from it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "agent/agent_settings.h"
#include "fuzz_target.h"
#include "platform/preferences.h"

namespace {

// One in-memory file for every input, reached by path as the agent reaches
// the real one.
int memoryFile() {
    static const int fd = ::memfd_create("preferences.json", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelomar;
    const int fd = memoryFile();
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const Preferences preferences("/proc/self/fd/" + std::to_string(fd));
    const std::optional<PreferencesProblem> problem = preferences.problem();
    const bool remoteAccess = remoteAccessSetting(preferences);
    relayURLSetting(preferences);
    // A port only from a file that can be used, and never 0.
    const std::optional<std::uint16_t> port = vncPortSetting(preferences);
    if (port == 0 || port.has_value() == problem.has_value()) {
        std::abort();
    }
    if (!problem) {
        return 0;
    }
    // A file that cannot be used never leaves remote access on, and its
    // problem points inside the text.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (remoteAccess || (problem->line && (*problem->line < 1 || *problem->line > lines)) ||
        (problem->column && (*problem->column < 1 || *problem->column > size + 1))) {
        std::abort();
    }
    preferencesProblemText(*problem);
    return 0;
}
