// SPDX-License-Identifier: Apache-2.0
#include "pairing_printer.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

#include "agent/agent_settings.h"
#include "agent/pairing_for_identity.h"
#include "common/localization.h"
#include "pairing/qr_code.h"
#include "platform/preferences.h"
#include "terminal_qr.h"

namespace kelomar {
namespace {

// Text that cannot be encoded prints nothing and is no error, since the caller prints the link
// itself first.
void printQr(const std::string& text) {
    if (isatty(STDOUT_FILENO)) {
        if (std::optional<QrCode> code = QrCode::encode(text)) {
            std::cout << terminalQr(*code);
        }
    }
}

}  // namespace

void printPairing(const PairingInfo& pairing, const PairingPrint& how) {
    const std::string link = pairing.link();
    // Empty when remote access is off or the pairing has no browser link; both cases are treated
    // alike below.
    const std::optional<std::string> browser =
        how.remoteAccess ? pairing.browserLink() : std::nullopt;
    std::cout << localized("Emparejar un iPhone o iPad") << ":\n" << link << '\n';
    // Exactly one code is chosen. With browserQr set but no browser link, this still prints the
    // pairing link's code, so the request never leaves the terminal without one.
    if (!browser || !how.browserQr) {
        printQr(link);
    }
    if (browser) {
        std::cout << localized("En un navegador") << ":\n" << *browser << '\n';
        if (how.browserQr) {
            printQr(*browser);
        }
    }
    std::cout << localized("Este código da acceso a este equipo: no lo compartas.") << '\n';
    // Callers may go on to wait for a long time, so the text must not stay in the buffer.
    std::cout.flush();
}

void printStoredPairing(const AgentIdentity& identity, bool browserQr) {
    // Read anew on each call, so the links follow the preferences as they are now.
    const Preferences preferences(Preferences::defaultFile());
    printPairing(pairingInfoFor(identity, relayURLSetting(preferences)),
                 {.remoteAccess = remoteAccessSetting(preferences), .browserQr = browserQr});
}

}  // namespace kelomar
