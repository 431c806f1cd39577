#include "pipes/transport_error.h"

#include <gtest/gtest.h>

namespace kelomar {
namespace {

using Kind = TransportError::Kind;

TEST(TransportError, EachCaseDescribesItselfWithItsText) {
    const std::pair<TransportError, std::string> cases[] = {
        {TransportError::failed("Connection refused"), "No se pudo conectar: Connection refused"},
        {TransportError::failed(""), "No se pudo conectar: "},
        {TransportError(Kind::closed), "La conexión se cerró."},
        {TransportError(Kind::hostOffline),
         "La Mac no está conectada. Comprueba que Kelomar Dovevev esté abierto en la Mac y que "
         "tenga internet."},
        {TransportError(Kind::unauthorized),
         "El servicio remoto rechazó la conexión. Vuelve a emparejar la Mac."},
        {TransportError(Kind::relayTimeout), "La Mac no respondió a tiempo."},
        {TransportError(Kind::rateLimited), "Demasiados intentos. Espera un minuto."},
        {TransportError(Kind::notFoundOnLAN), "La Mac no está en esta red."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), text);
    }
}

}  // namespace
}  // namespace kelomar
