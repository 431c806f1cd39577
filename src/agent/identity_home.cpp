// SPDX-License-Identifier: Apache-2.0
#include "agent/identity_home.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/localization.h"
#include "platform/file_credential_store.h"

namespace kelomar {
namespace {

// Finds, creates, replaces and moves the host identity across two credential stores, with a record
// kept in the file store deciding which one counts. loadOrCreate and moveTo both start from load,
// which follows the record or, without one, inspects both stores and records the winner. When an
// identity is written, the record is written after it, so an interruption between the two does not
// leave the record naming a store that never received it. A store that fails to answer is kept
// apart from an empty one throughout, since only emptiness may lead to a new identity.
constexpr std::string_view kKeyringName = "keyring";
constexpr std::string_view kFileName = "file";

IdentityStoreKind otherThan(IdentityStoreKind kind) {
    return kind == IdentityStoreKind::keyring ? IdentityStoreKind::file
                                              : IdentityStoreKind::keyring;
}

// These exact bytes go into the record and load compares against them, so changing either name
// makes existing records unintelligible.
std::string_view recordedName(IdentityStoreKind kind) {
    return kind == IdentityStoreKind::keyring ? kKeyringName : kFileName;
}

// All three parts must match: copies that share a static key but differ in psk are two identities.
// chooseBetween and the read-back checks in create and moveTo rely on this.
bool sameIdentity(const AgentIdentity& a, const AgentIdentity& b) {
    return std::ranges::equal(a.staticKey.raw(), b.staticKey.raw()) && a.psk == b.psk &&
           a.hostSecret == b.hostSecret;
}

bool holdsIdentity(const LoadedIdentity& loaded) {
    return std::holds_alternative<AgentIdentity>(loaded);
}

// True for notFound alone. A locked or unreadable store satisfies neither this nor holdsIdentity,
// and load reports that third case as unavailable.
bool holdsNothing(const LoadedIdentity& loaded) {
    const StoreReadError* error = std::get_if<StoreReadError>(&loaded);
    return error != nullptr && *error == StoreReadError::notFound;
}

}  // namespace

IdentityHome::IdentityHome(CredentialStore& keyring, CredentialStore& file,
                           std::function<bool()> keyringOffered, std::filesystem::path fileFolder)
    : keyring_(keyring),
      file_(file),
      keyringOffered_(std::move(keyringOffered)),
      fileFolder_(std::move(fileFolder)) {}

CredentialStore& IdentityHome::store(IdentityStoreKind kind) {
    return kind == IdentityStoreKind::keyring ? keyring_ : file_;
}

std::string IdentityHome::placeOf(IdentityStoreKind kind) const {
    return kind == IdentityStoreKind::keyring ? localized("el llavero") : fileFolder_.string();
}

// A keyring the session does not offer holds nothing we could know of.
LoadedIdentity IdentityHome::loadFrom(IdentityStoreKind kind) {
    if (kind == IdentityStoreKind::keyring && !keyringOffered_()) {
        return StoreReadError::notFound;
    }
    return loadIdentity(store(kind));
}

IdentityUnavailable IdentityHome::unavailable(IdentityStoreKind kind, StoreReadError error) const {
    if (kind == IdentityStoreKind::keyring) {
        return {kind, localized(error == StoreReadError::locked
                                    ? "El llavero está bloqueado: desbloquéalo."
                                    : "No se puede abrir el llavero, donde está la identidad. "
                                      "Inicia sesión en el escritorio, o muévela a un archivo con "
                                      "kelomar-dovevevd --identity-store file.")};
    }
    // The error names no path, so the folder is inspected again to find the culprit: the identity
    // first, then the record, because load passes errors from either one here.
    if (error == StoreReadError::unsafe) {
        const FileCredentialStore files(fileFolder_);
        std::optional<UnsafePath> why = files.whyUnsafe(kIdentityAccount);
        if (!why) {
            why = files.whyUnsafe(kRecordAccount);
        }
        if (!why) {  // mended since it was read
            return {kind,
                    localized("No se pudo leer la identidad guardada en ") + fileFolder_.string()};
        }
        return {kind, localized("La identidad guardada en ") + fileFolder_.string() +
                          localized(" no se usa: ") + why->path.string() + " " + why->reason +
                          localized(". Solo tú debes poder escribir en esa carpeta y en las de "
                                    "encima, y leer sus archivos.")};
    }
    return {kind, localized("No se pudo leer la identidad guardada en ") + fileFolder_.string()};
}

// The result matters most to moveTo, which must not delete the old copy unless the record names
// the new store. load can drop it, as its next run repeats the same search.
bool IdentityHome::record(IdentityStoreKind kind) {
    return file_.replace(kRecordAccount, toBytes(recordedName(kind)));
}

IdentityLookup IdentityHome::load() {
    const StoredValue recorded = file_.read(kRecordAccount);
    // Only a missing record allows the search further down. Any other error ends here, because
    // guessing a store could pick an identity other than the recorded one.
    if (const StoreReadError* error = std::get_if<StoreReadError>(&recorded);
        error != nullptr && *error != StoreReadError::notFound) {
        return unavailable(IdentityStoreKind::file, *error);
    }
    if (const SecretBytes* value = std::get_if<SecretBytes>(&recorded)) {
        // A view into recorded, valid while that variant lives. The comparison is on exact bytes:
        // a value of "file" plus a newline has five bytes and is rejected.
        const std::string_view name(reinterpret_cast<const char*>(value->data()), value->size());
        if (name != kKeyringName && name != kFileName) {
            // The user's edit, perhaps: said where, never written over.
            return IdentityUnavailable{
                IdentityStoreKind::file,
                (fileFolder_ / kRecordAccount).string() +
                    localized(" no se entiende: debe decir «keyring» o «file».")};
        }
        const IdentityStoreKind kind =
            name == kKeyringName ? IdentityStoreKind::keyring : IdentityStoreKind::file;
        // Read directly, not through loadFrom: that would turn a recorded keyring the session does
        // not offer into notFound, and the search would go on to the file store.
        LoadedIdentity there = loadIdentity(store(kind));
        if (AgentIdentity* identity = std::get_if<AgentIdentity>(&there)) {
            return FoundIdentity{std::move(*identity), kind, {}};
        }
        // A recorded keyring that is locked stops here, so a stale copy in the file store is not
        // used in its place.
        if (!holdsNothing(there)) {
            return unavailable(kind, std::get<StoreReadError>(there));
        }
        // The recorded store lost it (emptied by hand, a new keyring): one
        // the other store holds is still the one clients know.
        const IdentityStoreKind other = otherThan(kind);
        LoadedIdentity elsewhere = loadFrom(other);
        if (AgentIdentity* identity = std::get_if<AgentIdentity>(&elsewhere)) {
            // Once the record points here, the next load comes straight to this store and gives no
            // notice.
            record(other);
            return FoundIdentity{std::move(*identity), other,
                                 localized("No había identidad en ") + placeOf(kind) +
                                     localized("; se usa la guardada en ") + placeOf(other) + "."};
        }
        if (!holdsNothing(elsewhere)) {
            return unavailable(other, std::get<StoreReadError>(elsewhere));
        }
        // Neither store yielded an identity, so the recorded choice stands and a new one belongs
        // there, whichever stores are on offer now.
        return NoIdentity{kind};
    }

    // No record yet. The keyring goes through loadFrom, so in a session that offers none it counts
    // as empty and an identity in the file can win alone.
    LoadedIdentity inFile = loadIdentity(file_);
    LoadedIdentity inKeyring = loadFrom(IdentityStoreKind::keyring);
    // Either may hold the identity clients know: wait for both.
    for (auto [kind, loaded] : {std::pair{IdentityStoreKind::file, &inFile},
                                std::pair{IdentityStoreKind::keyring, &inKeyring}}) {
        // This runs before any identity is accepted: a good copy in the file with a locked keyring
        // still gives unavailable. The file is checked first, so when both fail its error is the
        // one reported.
        if (!holdsIdentity(*loaded) && !holdsNothing(*loaded)) {
            return unavailable(kind, std::get<StoreReadError>(*loaded));
        }
    }
    if (holdsIdentity(inFile) && holdsIdentity(inKeyring)) {
        FoundIdentity chosen = chooseBetween(std::move(std::get<AgentIdentity>(inKeyring)),
                                             std::move(std::get<AgentIdentity>(inFile)));
        // Once recorded, later loads follow the record without comparing, so the notice comes up
        // just this time. The losing copy is left in its store.
        record(chosen.store);
        return chosen;
    }
    for (auto [kind, loaded] : {std::pair{IdentityStoreKind::file, &inFile},
                                std::pair{IdentityStoreKind::keyring, &inKeyring}}) {
        // At most one store holds an identity by now, so the order of the pair does not affect the
        // result.
        if (AgentIdentity* identity = std::get_if<AgentIdentity>(loaded)) {
            record(kind);
            return FoundIdentity{std::move(*identity), kind, {}};
        }
    }
    // Nothing is recorded here; create does that after the new identity is stored.
    return NoIdentity{keyringOffered_() ? IdentityStoreKind::keyring : IdentityStoreKind::file};
}

FoundIdentity IdentityHome::chooseBetween(AgentIdentity inKeyring, AgentIdentity inFile) {
    // Equal copies are no conflict: the keyring's is used and the user is told nothing.
    if (sameIdentity(inKeyring, inFile)) {
        return {std::move(inKeyring), IdentityStoreKind::keyring, {}};
    }
    // Both times must be known for the file to win; with either missing the keyring is kept. With
    // the keyring at 10:00:05, a file written at 10:00:05.9 floors to 10:00:05 and loses, while
    // one at 10:00:06.1 floors to 10:00:06 and wins.
    const auto keyringTime = keyring_.writtenAt(kIdentityAccount);
    const auto fileTime = file_.writtenAt(kIdentityAccount);
    // The keyring keeps whole seconds: within one, it is the keyring's.
    const bool fileNewer = keyringTime && fileTime &&
                           std::chrono::floor<std::chrono::seconds>(*fileTime) > *keyringTime;
    const IdentityStoreKind kept = fileNewer ? IdentityStoreKind::file : IdentityStoreKind::keyring;
    std::string notice =
        localized("Había dos identidades distintas, una en el llavero y otra en ") +
        fileFolder_.string() + localized(". Se usa la guardada más recientemente, la de ") +
        placeOf(kept) +
        localized(
            ": los dispositivos emparejados con la otra tendrán que "
            "escanear el código QR otra vez.");
    return {fileNewer ? std::move(inFile) : std::move(inKeyring), kept, std::move(notice)};
}

IdentityResult IdentityHome::loadOrCreate() {
    IdentityLookup lookup = load();
    if (FoundIdentity* found = std::get_if<FoundIdentity>(&lookup)) {
        return std::move(*found);
    }
    // Passing this on unchanged keeps a locked keyring from being answered with a fresh identity
    // that paired clients would not know.
    if (IdentityUnavailable* unavailable = std::get_if<IdentityUnavailable>(&lookup)) {
        return std::move(*unavailable);
    }
    return create(std::get<NoIdentity>(lookup).store);
}

IdentityResult IdentityHome::create(IdentityStoreKind kind) {
    AgentIdentity created = generateIdentity();
    // A save that reports success is still read back. A failed save is turned into unreadable, so
    // both kinds of failure meet in the one check below.
    const LoadedIdentity stored =
        saveIdentity(store(kind), created) ? loadIdentity(store(kind)) : StoreReadError::unreadable;
    if (!holdsIdentity(stored) || !sameIdentity(std::get<AgentIdentity>(stored), created)) {
        return IdentityUnavailable{
            kind,
            kind == IdentityStoreKind::keyring
                ? localized("El llavero no pudo guardar la identidad: desbloquéalo.")
                : localized("No se pudo guardar la identidad nueva en ") + fileFolder_.string()};
    }
    // Unrecorded, the next start finds this one identity and records it then.
    record(kind);
    return FoundIdentity{std::move(created), kind, {}};
}

// A failed save returns before the record is touched, so the next load still looks where it did
// before.
bool IdentityHome::replace(IdentityStoreKind kind, const AgentIdentity& identity) {
    if (!saveIdentity(store(kind), identity)) {
        return false;
    }
    record(kind);
    return true;
}

// The order of steps carries the guarantee: the source copy is untouched until record(target) has
// succeeded, and by then the target copy has been read back and compared.
IdentityMove IdentityHome::moveTo(IdentityStoreKind target,
                                  const std::function<bool(MoveStep)>& proceed) {
    // An empty proceed counts as yes, since calling an empty std::function would throw.
    const auto goOn = [&](MoveStep step) { return !proceed || proceed(step); };
    const std::string there = placeOf(target);
    // When there was no record, load tries to write one naming the source, which is where a load
    // after an interrupted copy should return.
    IdentityLookup lookup = load();
    if (const IdentityUnavailable* unavailable = std::get_if<IdentityUnavailable>(&lookup)) {
        return {false, unavailable->text};
    }
    // The record alone is enough: the next loadOrCreate that finds both stores empty creates the
    // identity in the recorded one.
    if (std::holds_alternative<NoIdentity>(lookup)) {
        if (!record(target)) {
            return {false, localized("No se pudo anotar dónde guardar la identidad.")};
        }
        return {true, localized("Aún no hay identidad; se creará en ") + there + "."};
    }
    const FoundIdentity& found = std::get<FoundIdentity>(lookup);
    const IdentityStoreKind source = found.store;
    // Must come before any write: with equal stores, the removal at the end would delete the only
    // copy.
    if (source == target) {
        return {true, localized("La identidad ya está en ") + there + "."};
    }
    const std::string stays = localized("; sigue en ") + placeOf(source) + ".";
    const std::string stopped = localized("Se interrumpió el cambio") + stays;
    if (!saveIdentity(store(target), found.identity)) {
        return {false, localized("No se pudo guardar la identidad en ") + there + stays};
    }
    if (!goOn(MoveStep::written)) {
        return {false, stopped};
    }
    // Compared with the original because the source copy is later deleted on the strength of this
    // check.
    const LoadedIdentity back = loadIdentity(store(target));
    if (!holdsIdentity(back) || !sameIdentity(std::get<AgentIdentity>(back), found.identity)) {
        return {false, localized("La identidad guardada en ") + there +
                           localized(" no se pudo volver a leer") + stays};
    }
    if (!goOn(MoveStep::readBack)) {
        return {false, stopped};
    }
    if (!record(target)) {
        return {false, localized("No se pudo anotar el cambio") + stays};
    }
    if (!goOn(MoveStep::recorded)) {
        return {false, stopped};
    }
    // From here on the identity is used from the new store; the old copy is
    // only a copy, and leaving it is no harm.
    if (!store(source).remove(kIdentityAccount)) {
        return {true, localized("La identidad se guarda ahora en ") + there +
                          localized(". Queda una copia que no se pudo borrar en ") +
                          placeOf(source) + "."};
    }
    return {true, localized("La identidad se guarda ahora en ") + there + "."};
}

}  // namespace kelomar
