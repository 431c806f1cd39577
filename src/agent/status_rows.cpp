#include "agent/status_rows.h"

#include "common/localization.h"

namespace kelomar {
namespace {

using Tone = StatusRow::Tone;

StatusRow screenSharingRow(std::optional<bool> reachable) {
    return {localized("Compartir pantalla"),
            localized(reachable == false ? "Desactivado" : "Activado"),
            !reachable   ? Tone::pending
            : *reachable ? Tone::ok
                         : Tone::failed};
}

StatusRow relayRow(const RelayState& state) {
    std::string value;
    switch (state.kind) {
        case RelayState::Kind::connecting:
            value = localized("Conectando…");
            break;
        case RelayState::Kind::online:
            value = localized("Conectado");
            break;
        case RelayState::Kind::disabled:
            value = localized("Desactivado");
            break;
        case RelayState::Kind::offline:
            value = state.text;  // already user text
            break;
    }
    const Tone tone = state.kind == RelayState::Kind::connecting ? Tone::pending
                      : state.kind == RelayState::Kind::online   ? Tone::ok
                                                                 : Tone::failed;
    return {localized("Acceso desde cualquier lugar"), std::move(value), tone};
}

StatusRow lanRow(LANState state) {
    return {
        localized("Red local"),
        localized(state == LANState::needsPermission ? "Sin avahi-daemon: inícialo" : "Visible"),
        state == LANState::starting  ? Tone::pending
        : state == LANState::visible ? Tone::ok
                                     : Tone::failed};
}

}  // namespace

std::array<StatusRow, 3> statusRows(std::optional<bool> screenSharingReachable,
                                    const RelayState& relayState, LANState lanState) {
    return {screenSharingRow(screenSharingReachable), relayRow(relayState), lanRow(lanState)};
}

}  // namespace kelomar
