// SPDX-License-Identifier: Apache-2.0
#include "pipes/transport_error.h"

#include "common/localization.h"

namespace kelomar {

// Turns an error kind into the localized sentence a user reads. Only `failed` adds to it,
// appending the system's own description, which is not passed through localized().
std::string TransportError::description() const {
    switch (kind_) {
        case Kind::failed:
            return localized("No se pudo conectar: ") + systemDescription_;
        case Kind::closed:
            return localized("La conexión se cerró.");
        case Kind::hostOffline:
            return localized(
                "El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el "
                "equipo "
                "y que tenga internet.");
        case Kind::unauthorized:
            return localized(
                "El servicio remoto rechazó la conexión. Vuelve a emparejar el equipo.");
        case Kind::relayTimeout:
            return localized("El equipo no respondió a tiempo.");
        case Kind::rateLimited:
            return localized("Demasiados intentos. Espera un minuto.");
        case Kind::notFoundOnLAN:
            return localized("El equipo no está en esta red.");
    }
    // Reached only by a value outside the enumeration. Leaving out a `default` lets the compiler
    // warn when a new kind has no text.
    return {};
}

}  // namespace kelomar
