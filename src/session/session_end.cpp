// SPDX-License-Identifier: Apache-2.0
#include "session/session_end.h"

#include "common/localization.h"

namespace kelomar {

// Maps each reason a session can end to a Spanish phrase passed through localized(), one case per
// enumerator and with no default, so compilers that check switches over enums can point out a
// reason added without a phrase.
std::string describe(SessionEnd end) {
    switch (end) {
        case SessionEnd::clientLeft:
            return localized("el dispositivo cerró la sesión");
        case SessionEnd::vncServerLeft:
            return localized("el servidor VNC cerró la conexión");
        case SessionEnd::connectionLost:
            return localized("se perdió la conexión con el dispositivo");
        case SessionEnd::messageRejected:
            return localized("llegó un mensaje que no se pudo descifrar");
        case SessionEnd::endedHere:
            return localized("se terminó en este equipo");
        case SessionEnd::notProven:
            return localized("el dispositivo no completó el saludo");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

}  // namespace kelomar
