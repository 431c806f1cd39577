// SPDX-License-Identifier: Apache-2.0
#include "shell/autostart_entry.h"

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

namespace kelomar {
namespace {

// Reads, judges and writes the desktop entry that starts the application at login. Reading undoes
// two layers in turn: readEntry splits the file into keys and removes the string escapes, then
// execArguments splits the Exec value into arguments. Writing applies the same layers the other
// way round, execArgument first and escapeValue second. runsUs and isSwitchedOff judge the parsed
// keys, and both the query and the removal rely on runsUs to recognise an entry as ours.
constexpr const char* kFileName = "kelomar-dovevev.desktop";
constexpr std::string_view kProgramName = "kelomar-dovevev";
constexpr std::string_view kGroup = "[Desktop Entry]";
// Far more than any entry of ours; a bigger file is not one.
constexpr std::streamsize kMaxEntrySize = 64 * 1024;

// One argument of an Exec line: quoted when it holds a character the format
// reserves, with '"', '`', '$' and '\' escaped inside the quotes, and '%'
// doubled so that it is not read as a field code.
std::string execArgument(std::string_view argument) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument needs the quotes too, or it would vanish from the line. '%' is not in the
    // reserved set because doubling works with or without quotes: "50%" becomes 50%% unquoted.
    const bool quoted = argument.empty() || argument.find_first_of(kReserved) != argument.npos;
    std::string text = quoted ? "\"" : "";
    for (const char c : argument) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            text += '\\';
        } else if (c == '%') {
            text += '%';
        }
        text += c;
    }
    return quoted ? text + '"' : text;
}

// A value as a desktop entry's string type writes it.
std::string escapeValue(std::string_view value) {
    std::string text;
    for (const char c : value) {
        switch (c) {
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\r':
                text += "\\r";
                break;
            default:
                text += c;
        }
    }
    return text;
}

std::string unescapeValue(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (const char next = value[++i]) {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                // Covers the doubled backslash, which becomes a single one; an unknown escape
                // loses its backslash and keeps the character.
                text += next;
        }
    }
    return text;
}

// The arguments of an Exec value, field codes dropped ("%%" is a '%');
// absent when a quote is left open.
std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from `current` being empty, so that a pair of quotes with nothing inside still
    // counts as an argument.
    bool inArgument = false;
    bool inQuotes = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Tested before the quotes, so field codes are dropped inside them as well. A code
        // standing alone, like %U, does not set inArgument and so leaves no empty argument behind.
        // A '%' that ends the text is an ordinary character.
        if (c == '%' && i + 1 < exec.size()) {
            if (exec[++i] == '%') {
                current += '%';
                inArgument = true;
            }
        } else if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inArgument) {
                arguments.push_back(std::exchange(current, {}));
            }
            inArgument = false;
        } else {
            // A quote may also open in the middle of a word: a"b c" gives the single argument ab
            // c, since only a blank outside quotes ends an argument.
            inQuotes = c == '"';
            if (!inQuotes) {
                current += c;
            }
            inArgument = true;
        }
    }
    if (inQuotes) {
        return std::nullopt;
    }
    if (inArgument) {
        arguments.push_back(std::move(current));
    }
    return arguments;
}

// The keys of the file's "Desktop Entry" group (the first value of each);
// absent when the file cannot be read or has no such group.
std::optional<std::map<std::string, std::string>> readEntry(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // One byte over the limit, so that a file that is too big shows itself: it yields 65537 bytes,
    // while one of exactly 65536 is still accepted.
    std::string contents(kMaxEntrySize + 1, '\0');
    in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    // A file shorter than the buffer sets both fail and eof, which is the normal case. Fail
    // without eof means the file could not be opened or read.
    if (in.gcount() > kMaxEntrySize || (in.fail() && !in.eof())) {
        return std::nullopt;
    }
    contents.resize(static_cast<std::size_t>(in.gcount()));

    std::map<std::string, std::string> keys;
    bool inGroup = false;
    bool sawGroup = false;
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t end = contents.find('\n', start);
        // The last line may lack its newline; it then ends with the contents.
        end = end == std::string::npos ? contents.size() : end;
        std::string_view line(contents.data() + start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Any other group header ends ours, so keys of later groups, such as desktop actions,
            // are not mistaken for the entry's own.
            inGroup = line == kGroup;
            sawGroup = sawGroup || inGroup;
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inGroup || equals == line.npos) {
            continue;
        }
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ') {
            key.remove_suffix(1);
        }
        while (!value.empty() && value.front() == ' ') {
            value.remove_prefix(1);
        }
        // Unescaped only after the blanks are trimmed, so a leading space written as \s survives.
        // emplace leaves a key that is already present unchanged.
        keys.emplace(key, unescapeValue(value));
    }
    if (!sawGroup) {
        return std::nullopt;
    }
    return keys;
}

// Whether the entry starts this program as a login start.
bool runsUs(const std::map<std::string, std::string>& entry) {
    const auto exec = entry.find("Exec");
    if (exec == entry.end()) {
        return false;
    }
    const std::optional<std::vector<std::string>> arguments = execArguments(exec->second);
    // Only the file name is compared: an entry written by a copy installed in another folder still
    // counts as ours.
    if (!arguments || arguments->empty() ||
        std::filesystem::path(arguments->front()).filename() != kProgramName) {
        return false;
    }
    for (std::size_t i = 1; i < arguments->size(); ++i) {
        if ((*arguments)[i] == AutostartEntry::kLoginStartArgument) {
            return true;
        }
    }
    return false;
}

bool isSwitchedOff(const std::map<std::string, std::string>& entry) {
    // Either key is enough to switch the entry off, and a missing key leaves it on.
    const auto hidden = entry.find("Hidden");
    const auto enabled = entry.find("X-GNOME-Autostart-enabled");
    return (hidden != entry.end() && hidden->second == "true") ||
           (enabled != entry.end() && enabled->second == "false");
}

}  // namespace

AutostartEntry::AutostartEntry(std::filesystem::path folder, std::filesystem::path program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

std::filesystem::path AutostartEntry::defaultFolder() {
    const std::filesystem::path config = productConfigFolder();
    // An empty folder stays empty. Appending to it would give the relative path "autostart", which
    // depends on the working directory; setEnabled refuses the empty one instead.
    return config.empty() ? config : config.parent_path() / "autostart";
}

std::filesystem::path AutostartEntry::file() const {
    return folder_ / kFileName;
}

bool AutostartEntry::isEnabled() const {
    const auto entry = readEntry(file());
    return entry && runsUs(*entry) && !isSwitchedOff(*entry);
}

bool AutostartEntry::setEnabled(bool enabled) {
    std::error_code error;
    if (!enabled) {
        const auto entry = readEntry(file());
        if (entry && runsUs(*entry)) {
            std::filesystem::remove(file(), error);
        }
        // With no entry there, or one that is not ours, nothing is removed and the error stays
        // clear, so this reports success.
        return !error;
    }
    if (folder_.empty()) {
        return false;
    }
    std::filesystem::create_directories(folder_, error);
    if (error) {
        return false;
    }
    // The program path goes through both layers. For /opt/a$b, execArgument gives "/opt/a\$b" in
    // quotes, and escapeValue then doubles the backslash to "/opt/a\\$b". Reading takes them off
    // in reverse and gets /opt/a$b back.
    const std::string exec =
        execArgument(program_.string()) + ' ' + std::string(kLoginStartArgument);
    // The whole file is written anew rather than edited, so a Hidden or X-GNOME-Autostart-enabled
    // line that had switched the entry off is gone and isEnabled sees it as on.
    const std::string contents = std::string(kGroup) +
                                 "\n"
                                 "Type=Application\n"
                                 "Name=Kelomar Dovevev\n"
                                 "Exec=" +
                                 escapeValue(exec) +
                                 "\n"
                                 "Icon=kelomar-dovevev\n"
                                 "Terminal=false\n";
    return replaceFileAtomically(file(), asBytes(contents), 0644);
}

bool isLoginStart(const QStringList& arguments) {
    // The search starts at 1 to skip the program's own name, and only a whole argument matches.
    return arguments.indexOf(QString::fromUtf8(AutostartEntry::kLoginStartArgument), 1) >= 0;
}

}  // namespace kelomar
