// SPDX-License-Identifier: Apache-2.0
#include "noise/noise_error.h"

#include "common/localization.h"

namespace kelomar {
namespace {

// Maps each error to a fixed Spanish literal used two ways: what() returns it untranslated, with
// no allocation that could throw, while description() passes it through the localization lookup.
const char* literal(NoiseError error) {
    switch (error) {
        case NoiseError::badMessage:
            return localizable("Mensaje cifrado inválido.");
        case NoiseError::decryptFailed:
            return localizable("No se pudo verificar el equipo. Vuelve a emparejarlo.");
        case NoiseError::nonceExhausted:
            return localizable("La sesión cifrada caducó.");
    }
    // Reached only by a value outside the enumerators.
    return "";
}

}  // namespace

std::string description(NoiseError error) {
    return localized(literal(error));
}

const char* NoiseFailure::what() const noexcept {
    return literal(error_);
}

}  // namespace kelomar
