// SPDX-License-Identifier: Apache-2.0
#include "client/remembered_computers.h"

#include <algorithm>
#include <system_error>

#include "client/client_key.h"
#include "client/remembered_name.h"
#include "common/localization.h"
#include "pairing/pairing_info.h"
#include "platform/file_credential_store.h"

namespace kelomar::client {

// Keeps each paired computer as one file whose name is the remembered name, and turns every
// failure into a RememberError that description() words for the user. Lookups check the folder,
// then the name, and only then read the file, so a refused name never reaches the store.
// Remembering goes through find() first and writes only when the name is free or holds a readable
// link, while forgetting removes the file without reading it. The text written and the text read
// back pass through rememberedComputerText and readRememberedComputer, which must stay each
// other's inverse.
std::string RememberError::description() const {
    switch (kind) {
        case Kind::noFolder:
            return localized("No hay carpeta de datos para recordar equipos.");
        case Kind::none:
            return localized("No hay ningún equipo recordado como ") + name +
                   localized(". Usa --list para verlos.");
        case Kind::taken:
            return localized("Ya hay otro equipo recordado como ") + name +
                   localized(
                       ". Si es el mismo, emparejado de nuevo, añade --replace; si no, "
                       "recuérdalo con otro nombre: --as NOMBRE.");
        case Kind::unreadable:
            // Only the path is shown, because names() reports this kind for the whole folder and
            // leaves the name empty.
            return localized("No se pueden leer los equipos recordados: ") + path.string();
        case Kind::broken:
            return localized("El archivo del equipo recordado como ") + name +
                   localized(
                       " no tiene un enlace de emparejamiento válido y no se cambia; bórralo "
                       "con --forget si sobra: ") +
                   path.string();
        case Kind::unsafe:
            return localized("El equipo recordado como ") + name +
                   localized(
                       " no se usa: otro usuario puede leer o cambiar su archivo. Solo tú "
                       "debes poder leer el archivo y escribir en su carpeta: ") +
                   path.string();
        case Kind::unsaved:
            return localized("No se puede guardar el equipo recordado como ") + name + ": " +
                   path.string();
        case Kind::unremoved:
            return localized("No se puede borrar el equipo recordado como ") + name + ": " +
                   path.string();
    }
    // Reached only if kind holds a value outside the enumerators, since every case above returns.
    return {};
}

RememberedComputers::RememberedComputers(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

std::filesystem::path RememberedComputers::pathOf(const std::string& name) const {
    return folder_ / name;
}

std::variant<PairingLink, RememberError> RememberedComputers::find(const std::string& name) const {
    const auto error = [&](RememberError::Kind kind) {
        return RememberError{kind, name, pathOf(name)};
    };
    // Tested before the name, so a user without a data folder hears noFolder whatever name was
    // asked for.
    if (folder_.empty()) {
        return error(RememberError::Kind::noFolder);
    }
    if (!isRememberedName(name)) {
        return error(RememberError::Kind::none);
    }
    FileCredentialStore store(folder_);
    const StoredValue stored = store.read(name);
    if (const auto* contents = std::get_if<SecretBytes>(&stored)) {
        auto link = readRememberedComputer(contents->view());
        if (auto* found = std::get_if<PairingLink>(&link)) {
            // PairingLink is move-only, so it is moved out of the local result into the returned
            // variant.
            return std::move(*found);
        }
        return error(RememberError::Kind::broken);
    }
    switch (std::get<StoreReadError>(stored)) {
        case StoreReadError::notFound:
            return error(RememberError::Kind::none);
        case StoreReadError::unreadable:
        case StoreReadError::locked:
            return error(RememberError::Kind::unreadable);
        case StoreReadError::unsafe:
            // Leaves the switch for the return below, which gives the function a result after the
            // switch as well.
            break;
    }
    return error(RememberError::Kind::unsafe);
}

std::variant<RememberedComputers::Outcome, RememberError> RememberedComputers::remember(
    const std::string& name, const PairingLink& link, bool replaceOther) {
    // find() answers none for a refused name, which would pass below for a free one and lead to a
    // write, so it is stopped here. With an empty folder the test is skipped and find() answers
    // noFolder instead.
    if (!folder_.empty() && !isRememberedName(name)) {
        return RememberError{RememberError::Kind::unsaved, name, pathOf(name)};
    }
    Outcome outcome = Outcome::updated;
    auto found = find(name);
    if (const auto* problem = std::get_if<RememberError>(&found)) {
        // Only none lets the write go on. A file that is broken, unreadable or unsafe stops it
        // even when replaceOther is set, so the user has to forget that name first.
        if (problem->kind != RememberError::Kind::none) {
            return *problem;
        }
        outcome = Outcome::added;
    } else if (std::get<PairingLink>(found).hostId != link.hostId && !replaceOther) {
        // Only the host id decides whether it is the same computer: a new key, psk or relay under
        // the same id is an update. With replaceOther another id is overwritten too, and the
        // outcome is still updated, not added.
        return RememberError{RememberError::Kind::taken, name, pathOf(name)};
    }
    FileCredentialStore store(folder_);
    if (!store.replace(name, asBytes(rememberedComputerText(link)))) {
        // The store refuses to write into a folder another user could change.
        std::error_code error;
        // folderIsSafe() is asked only about a folder that exists; if it could not even be
        // created, the failure is unsaved. The error_code overload keeps is_directory from
        // throwing.
        const bool unsafe = std::filesystem::is_directory(folder_, error) && !store.folderIsSafe();
        return RememberError{unsafe ? RememberError::Kind::unsafe : RememberError::Kind::unsaved,
                             name, pathOf(name)};
    }
    return outcome;
}

std::variant<std::vector<std::string>, RememberError> RememberedComputers::names() const {
    if (folder_.empty()) {
        return RememberError{RememberError::Kind::noFolder, {}, folder_};
    }
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entry(folder_, error);
    // A failed increment sets error and ends the loop, and the names gathered so far are then
    // dropped for an unreadable answer.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code ignored;  // an entry that vanished meanwhile is not listed
        // is_regular_file follows symbolic links, so a link to a regular file would pass without
        // the is_symlink test.
        if (isRememberedName(name) && entry->is_regular_file(ignored) &&
            !entry->is_symlink(ignored)) {
            names.push_back(name);
        }
    }
    // A missing folder only means that nothing has been remembered yet, so it gives an empty list.
    if (error && error != std::errc::no_such_file_or_directory) {
        return RememberError{RememberError::Kind::unreadable, {}, folder_};
    }
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<RememberError> RememberedComputers::forget(const std::string& name) {
    if (folder_.empty()) {
        return RememberError{RememberError::Kind::noFolder, name, folder_};
    }
    std::error_code error;
    // remove() returns false both for a missing file, with error clear, and for a failure, with
    // error set. A refused name skips remove(), so error stays clear and the answer is none.
    if (!isRememberedName(name) || !std::filesystem::remove(pathOf(name), error)) {
        return RememberError{error ? RememberError::Kind::unremoved : RememberError::Kind::none,
                             name, pathOf(name)};
    }
    return std::nullopt;
}

std::filesystem::path rememberedComputersFolder() {
    const std::filesystem::path data = clientDataFolder();
    // An empty path joined with "computers" would be a relative path in the working directory, and
    // the empty() tests for noFolder would no longer catch it.
    return data.empty() ? data : data / "computers";
}

std::string rememberedComputerText(const PairingLink& link) {
    // The link is const and its psk move-only, so the psk is copied explicitly.
    const PairingInfo info{link.hostId, Bytes(link.hostKey.begin(), link.hostKey.end()),
                           SecretBytes::copyOf(link.psk.view()), link.name, link.relay};
    return info.link() + "\n";
}

std::variant<PairingLink, LinkError> readRememberedComputer(ByteView contents) {
    // The string from toString lives until the end of this full expression, so the view into it
    // lasts through the parsing.
    return parsePairingLink(trimmedLink(toString(contents)));
}

}  // namespace kelomar::client
