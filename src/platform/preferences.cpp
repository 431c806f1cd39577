// SPDX-License-Identifier: Apache-2.0
#include "platform/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <system_error>

#include "common/localization.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "platform/xdg_paths.h"

namespace kelomar {

// Reads and writes the user's preferences as one JSON object in a file, keeping no copy in memory
// between calls. Reading, setting and replacing all go through load(), which opens, checks and
// parses the file and returns either the stored object or an empty one with the problem found. A
// missing or empty file counts as no preferences rather than as a problem. Changes rewrite the
// whole object through write(), and only after load() has shown whether the present file may be
// replaced.
struct Preferences::Loaded {
    nlohmann::json object = nlohmann::json::object();
    std::optional<PreferencesProblem> problem;
};

namespace {

// The parser's own words, without its prefix ("[json.exception.…] ") and,
// for a syntax error, its position, which the problem carries apart.
std::string parserReason(const nlohmann::json::exception& error) {
    std::string_view what = error.what();
    const std::size_t prefixEnd = what.find("] ");
    if (prefixEnd != std::string_view::npos) {
        what.remove_prefix(prefixEnd + 2);
    }
    const std::size_t colon = what.find(": ");
    const bool positioned = dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr;
    return std::string(positioned && colon != std::string_view::npos ? what.substr(colon + 2)
                                                                     : what);
}

// The parser stores a whole number without a minus sign as unsigned, so -1, 5900.0 and "5900" fail
// the type test before get() is reached; 0 and 65536 fail the range.
bool isPort(const nlohmann::json& value) {
    return value.is_number_unsigned() && value.get<std::uint64_t>() >= 1 &&
           value.get<std::uint64_t>() <= 65535;
}

// What a key the product uses must hold, when `value` is not that; absent
// for a fitting value and for keys the product does not use.
std::optional<std::string> misfit(std::string_view key, const nlohmann::json& value) {
    if (key == Preferences::kRelayURL) {
        return value.is_string() ? std::nullopt
                                 : std::optional(localized("debe ser un texto entre comillas"));
    }
    if (key == Preferences::kVNCPort) {
        return isPort(value) ? std::nullopt
                             : std::optional(localized("debe ser un número entero de 1 a 65535"));
    }
    if (key == Preferences::kRemoteAccessEnabled || key == Preferences::kHasPairedDevice ||
        key == Preferences::kPrintPairing || key == Preferences::kOnlyPairedDevices) {
        return value.is_boolean() ? std::nullopt
                                  : std::optional(localized("debe ser true o false"));
    }
    return std::nullopt;
}

}  // namespace

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path Preferences::defaultFile() {
    // Without a config folder the path stays empty, instead of becoming a relative
    // "preferences.json" in the working directory.
    const std::filesystem::path folder = productConfigFolder();
    return folder.empty() ? folder : folder / "preferences.json";
}

Preferences::Loaded Preferences::load() const {
    Loaded loaded;
    if (file_.empty()) {
        return loaded;
    }
    // O_NONBLOCK keeps a FIFO in the file's place from blocking the open.
    FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // Only a missing file means "nothing stored"; a permission error, say, must be a problem,
        // or set() would write over a file it never read.
        if (errno != ENOENT) {
            loaded.problem = PreferencesProblem{file_, std::strerror(errno)};
        }
        return loaded;
    }
    struct stat status {};
    // Checked through the descriptor, so the file judged is the one read below, even if the path
    // is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        loaded.problem = PreferencesProblem{file_, "not a regular file"};
        return loaded;
    }
    if (status.st_size == 0) {
        return loaded;  // made by hand and left empty: nothing stored yet
    }
    if (static_cast<std::uint64_t>(status.st_size) > kMaxFileSize) {
        loaded.problem = PreferencesProblem{file_, "larger than 1 MiB"};
        return loaded;
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            loaded.problem = PreferencesProblem{file_, std::strerror(errno)};
            return loaded;
        }
        if (got == 0) {
            break;  // shortened while being read: parse what there is
        }
        done += static_cast<std::size_t>(got);
    }
    // Drops the zero bytes left at the end when the file turned out shorter than its reported
    // size.
    text.resize(done);
    try {
        nlohmann::json object = nlohmann::json::parse(text);
        if (!object.is_object()) {
            loaded.problem = PreferencesProblem{file_, "not a JSON object"};
            return loaded;
        }
        // Items come sorted by key, so with several wrong values the one reported does not depend
        // on their order in the file.
        for (const auto& [key, value] : object.items()) {
            if (std::optional<std::string> rule = misfit(key, value)) {
                loaded.problem =
                    PreferencesProblem{.file = file_, .reason = std::move(*rule), .key = key};
                return loaded;
            }
        }
        // Assigned only after every key has passed, so a problem always comes with an empty
        // object; value() relies on this.
        loaded.object = std::move(object);
    } catch (const nlohmann::json::parse_error& error) {
        // `byte` is the 1-based offset of the first byte that could not be read.
        const std::size_t offset = std::min(error.byte == 0 ? 0 : error.byte - 1, text.size());
        const auto before = text.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto lineStart = std::find(std::make_reverse_iterator(before), text.rend(), '\n');
        loaded.problem = PreferencesProblem{
            .file = file_,
            .reason = parserReason(error),
            .line = static_cast<std::size_t>(std::count(text.begin(), before, '\n')) + 1,
            .column = static_cast<std::size_t>(std::distance(lineStart.base(), before)) + 1,
        };
    } catch (const nlohmann::json::exception& error) {
        // Valid syntax the parser cannot hold, such as a number out of range.
        loaded.problem = PreferencesProblem{file_, parserReason(error)};
    }
    return loaded;
}

std::optional<nlohmann::json> Preferences::value(std::string_view key) const {
    const Loaded loaded = load();
    const auto found = loaded.object.find(key);
    if (found == loaded.object.end()) {
        return std::nullopt;
    }
    // A stored null under a key the product does not use comes back as a JSON null, not as absent.
    return *found;
}

std::optional<PreferencesProblem> Preferences::problem() const {
    return load().problem;
}

std::variant<nlohmann::json, PreferencesProblem> Preferences::values() const {
    Loaded loaded = load();
    if (loaded.problem) {
        return std::move(*loaded.problem);
    }
    return std::move(loaded.object);
}

bool Preferences::set(std::string_view key, nlohmann::json value) {
    Loaded loaded = load();
    if (file_.empty() || loaded.problem) {
        return false;
    }
    // The value is not checked here: the caller must pass one that fits the key, or the next
    // load() reports the file as a problem.
    loaded.object[std::string(key)] = std::move(value);
    return write(loaded.object);
}

std::optional<std::filesystem::path> Preferences::replaceBroken(const nlohmann::json& values) {
    // A usable or missing file is never moved aside.
    if (file_.empty() || !load().problem) {
        return std::nullopt;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char stamp[32] = {};
    ::gmtime_r(&now, &utc);
    // With a four-digit year the stamp takes 24 characters and its terminator, within the 32. A
    // second call in the same second yields the same name, and the link then fails.
    std::strftime(stamp, sizeof stamp, ".broken-%Y%m%dT%H%M%SZ", &utc);
    std::filesystem::path aside = file_;
    aside += stamp;
    std::error_code error;
    // Never over an earlier broken file: link, then unlink, fails if it exists.
    std::filesystem::create_hard_link(file_, aside, error);
    // remove() returns false without an error when the name is already gone, which counts as
    // failure too.
    if (error || !std::filesystem::remove(file_, error) || error) {
        return std::nullopt;
    }
    if (!write(values)) {
        return std::nullopt;
    }
    return aside;
}

bool Preferences::write(const nlohmann::json& object) {
    std::error_code error;
    // The error is not looked at, as the result of the write below decides.
    std::filesystem::create_directories(file_.parent_path(), error);
    const std::string text = object.dump(2) + "\n";
    return replaceFileAtomically(file_, asBytes(text), 0644);
}

}  // namespace kelomar
