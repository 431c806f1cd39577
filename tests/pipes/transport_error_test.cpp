// SPDX-License-Identifier: Apache-2.0
#include "pipes/transport_error.h"

#include <gtest/gtest.h>

namespace kelomar {
namespace {

using Kind = TransportError::Kind;

// Pins the Spanish text that description() returns for a table of errors, so rewording a message
// means changing its row here too. An error made by failed() joins a fixed prefix and the given
// detail, and an empty detail leaves the bare prefix with its trailing space; the other kinds have
// a complete sentence of their own.
TEST(TransportError, EachCaseDescribesItselfWithItsText) {
    const std::pair<TransportError, std::string> cases[] = {
        {TransportError::failed("Connection refused"), "No se pudo conectar: Connection refused"},
        {TransportError::failed(""), "No se pudo conectar: "},
        {TransportError(Kind::closed), "La conexión se cerró."},
        {TransportError(Kind::hostOffline),
         "El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el equipo y "
         "que tenga internet."},
        {TransportError(Kind::unauthorized),
         "El servicio remoto rechazó la conexión. Vuelve a emparejar el equipo."},
        {TransportError(Kind::relayTimeout), "El equipo no respondió a tiempo."},
        {TransportError(Kind::rateLimited), "Demasiados intentos. Espera un minuto."},
        {TransportError(Kind::notFoundOnLAN), "El equipo no está en esta red."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
    }
}

}  // namespace
}  // namespace kelomar
