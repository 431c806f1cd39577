// SPDX-License-Identifier: Apache-2.0
#include "client/remembered_commands.h"

#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>

#include "client/remembered_computers.h"
#include "client/remembered_name.h"
#include "client/run_connect.h"
#include "common/localization.h"

namespace kelomar::client {
namespace {

// Far longer than any link; what is longer is no link and is not slurped.
constexpr std::size_t kMaxLinkBytes = 16 * 1024;

// Turns a refused link into an exit code after saying why, so callers pass the code on without a
// message of their own. The text of the link is not repeated on `err`.
std::variant<PairingLink, int> parsed(std::string_view text, std::ostream& err) {
    auto link = parsePairingLink(text);
    if (const auto* problem = std::get_if<LinkError>(&link)) {
        err << problem->description() << "\n";
        return kExitBadUsage;
    }
    return std::get<PairingLink>(std::move(link));
}

std::variant<PairingLink, int> linkInFile(const std::string& path, std::ostream& err) {
    std::ifstream file(path);
    if (!file) {
        err << localized("No se puede leer el archivo del enlace: ") << path << "\n";
        return kExitBadUsage;
    }
    // The buffer has the size of the limit and is cut to what was read: a file of 300 bytes leaves
    // 300 characters. Reaching the end of the file sets the stream's fail bit, which is expected
    // here, so gcount() decides and not the stream's state. From a longer file just the first
    // 16384 bytes are parsed.
    std::string text(kMaxLinkBytes, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return parsed(trimmedLink(text), err);
}

// The link on the first line of `in`.
std::variant<PairingLink, int> linkOnInput(std::istream& in, bool prompt, std::ostream& err) {
    if (prompt) {
        // The prompt goes to `err` to keep `out` for results, and endl flushes it before the read
        // blocks.
        err << localized("Pega el enlace de emparejamiento del equipo y pulsa Intro:") << std::endl;
    }
    std::string line;
    char c = 0;
    // The size is tested before get(), so nothing beyond the limit is taken from the input. The
    // line end is consumed but not stored, and the end of input closes the line too.
    while (line.size() < kMaxLinkBytes && in.get(c) && c != '\n') {
        line += c;
    }
    // An empty line gets its own message, since telling the user that the link is unreadable would
    // not help someone who gave none.
    if (trimmedLink(line).empty()) {
        err << localized(
                   "No llegó ningún enlace de emparejamiento: pásalo por la entrada estándar o "
                   "con --link-file.")
            << "\n";
        return kExitBadUsage;
    }
    return parsed(trimmedLink(line), err);
}

// An unknown or an occupied name can be cured with other arguments, so it counts as bad usage. The
// other kinds concern the folder or the file itself.
int exitCodeFor(const RememberError& error) {
    const bool usage =
        error.kind == RememberError::Kind::none || error.kind == RememberError::Kind::taken;
    return usage ? kExitBadUsage : kExitCannotStart;
}

std::variant<PairingLink, int> remembered(const std::string& name, std::ostream& err) {
    auto found = RememberedComputers(rememberedComputersFolder()).find(name);
    if (const auto* problem = std::get_if<RememberError>(&found)) {
        err << problem->description() << "\n";
        return exitCodeFor(*problem);
    }
    return std::get<PairingLink>(std::move(found));
}

}  // namespace

// Gets the link, settles the name and only then touches the folder, so a refused link or an
// unusable name leaves what is remembered unchanged.
int pairComputer(const ConnectArguments& arguments, std::istream& in, bool prompt,
                 std::ostream& out, std::ostream& err) {
    auto link =
        arguments.linkFile ? linkInFile(*arguments.linkFile, err) : linkOnInput(in, prompt, err);
    // An int means that the reader has already explained the problem on `err`.
    if (const int* code = std::get_if<int>(&link)) {
        return *code;
    }
    const PairingLink& pairing = std::get<PairingLink>(link);
    // A name given with --as goes on unchanged; otherwise one is derived from the computer's own
    // name, which may yield nothing.
    const std::optional<std::string> name =
        arguments.as ? arguments.as : rememberedNameFor(pairing.name);
    if (!name) {
        err << localized(
                   "El nombre del equipo no sirve para recordarlo; elige uno con --as NOMBRE.")
            << "\n";
        return kExitBadUsage;
    }
    RememberedComputers computers(rememberedComputersFolder());
    const auto outcome = computers.remember(*name, pairing, arguments.replace);
    if (const auto* problem = std::get_if<RememberError>(&outcome)) {
        err << problem->description() << "\n";
        return exitCodeFor(*problem);
    }
    // False also when --replace put a different computer under an existing name, which is then
    // announced as an update.
    const bool added =
        std::get<RememberedComputers::Outcome>(outcome) == RememberedComputers::Outcome::added;
    out << localized(added ? "Equipo recordado como " : "Se actualizó el equipo recordado como ")
        << *name << ": " << computers.pathOf(*name).string() << "\n"
        << localized("Para conectarte: kelomar-connect ") << *name << "\n";
    // The commands here that finish their work share this code with a client that was stopped.
    return kExitStopped;
}

int listComputers(std::ostream& out, std::ostream& err) {
    const auto names = RememberedComputers(rememberedComputersFolder()).names();
    if (const auto* problem = std::get_if<RememberError>(&names)) {
        err << problem->description() << "\n";
        return exitCodeFor(*problem);
    }
    // With nothing remembered no line is printed, and the command still succeeds.
    for (const std::string& name : std::get<std::vector<std::string>>(names)) {
        out << name << "\n";
    }
    return kExitStopped;
}

int forgetComputer(const std::string& name, std::ostream& out, std::ostream& err) {
    // forget() returns a value just when something went wrong, unlike the variants used by the
    // other commands.
    if (auto problem = RememberedComputers(rememberedComputersFolder()).forget(name)) {
        err << problem->description() << "\n";
        return exitCodeFor(*problem);
    }
    out << localized("Se olvidó el equipo recordado como ") << name << "\n";
    return kExitStopped;
}

// The sources are tried in a fixed order: link argument, link file, remembered name, sole
// remembered computer. The first one present decides, and its failure does not fall through to the
// next.
std::variant<PairingLink, int> computerToServe(const ConnectArguments& arguments,
                                               std::ostream& err) {
    if (arguments.link) {
        // Said before the link is parsed, because a refused link has been exposed just the same.
        err << localized(
                   "Aviso: un enlace dado como argumento lo ven los demás usuarios de este equipo "
                   "y queda en el historial de la shell. Guárdalo con «kelomar-connect pair» y "
                   "conéctate por su nombre.")
            << "\n";
        return parsed(*arguments.link, err);
    }
    if (arguments.linkFile) {
        return linkInFile(*arguments.linkFile, err);
    }
    if (arguments.computer) {
        return remembered(*arguments.computer, err);
    }
    const auto names = RememberedComputers(rememberedComputersFolder()).names();
    if (const auto* problem = std::get_if<RememberError>(&names)) {
        err << problem->description() << "\n";
        return exitCodeFor(*problem);
    }
    const auto& list = std::get<std::vector<std::string>>(names);
    // names() looks at file names alone, so reading the single entry can still fail, for instance
    // when its contents are no valid link.
    if (list.size() == 1) {
        return remembered(list.front(), err);
    }
    if (list.empty()) {
        err << localized(
                   "No hay ningún equipo recordado. Emparéjalo con «kelomar-connect pair», que lee "
                   "su enlace de emparejamiento.")
            << "\n";
    } else {
        err << localized("Hay varios equipos recordados; di a cuál conectarte:") << "\n";
        // Printed as complete commands, ready to copy, in the sorted order that names() gives.
        for (const std::string& name : list) {
            err << "  kelomar-connect " << name << "\n";
        }
    }
    // None and several end alike: the user has to name or pair a computer before a client can run.
    return kExitBadUsage;
}

}  // namespace kelomar::client
