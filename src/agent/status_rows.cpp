// SPDX-License-Identifier: Apache-2.0
#include "agent/status_rows.h"

#include "agent/device_admission.h"
#include "common/localization.h"

namespace kelomar {
namespace {

using Tone = StatusRow::Tone;

// An empty `reachable` means no result yet. `reachable == false` is not true for an empty
// optional, so that case reads "Activado" with a pending dot, while false gives "Desactivado" with
// a failed one. In the tone, `!reachable` tests for emptiness, not for false, and must come before
// the dereference.
StatusRow screenSharingRow(std::optional<bool> reachable) {
    return {localized("Compartir pantalla"),
            localized(reachable == false ? "Desactivado" : "Activado"),
            !reachable   ? Tone::pending
            : *reachable ? Tone::ok
                         : Tone::failed};
}

StatusRow relayRow(const RelayState& state) {
    std::string value;
    // There is no default case: a kind added to the enum without a case here would leave the value
    // empty and, below, get the failed tone.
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
    // Disabled and offline share the failed tone; only their texts tell them apart.
    const Tone tone = state.kind == RelayState::Kind::connecting ? Tone::pending
                      : state.kind == RelayState::Kind::online   ? Tone::ok
                                                                 : Tone::failed;
    return {localized("Acceso desde cualquier lugar"), std::move(value), tone};
}

// Text and tone are chosen separately: `starting` already reads "Visible" but with a pending dot,
// and `needsPermission` and `unavailable` both end up failed. `problem` is shown as it comes,
// without a lookup through `localized`.
StatusRow lanRow(LANState state, const std::string& problem) {
    return {localized("Red local"),
            state == LANState::unavailable       ? problem
            : state == LANState::needsPermission ? localized("Sin avahi-daemon: inícialo")
                                                 : localized("Visible"),
            state == LANState::starting  ? Tone::pending
            : state == LANState::visible ? Tone::ok
                                         : Tone::failed};
}

// Takes the row by value and keeps only its title, so callers can pass a row built for any state.
StatusRow waitingRow(StatusRow row) {
    row.value = localized("En espera");
    row.tone = Tone::pending;
    return row;
}

}  // namespace

std::array<StatusRow, 3> statusRows(const IdentityState& identity,
                                    std::optional<bool> screenSharingReachable,
                                    const RelayState& relayState, LANState lanState,
                                    const std::string& lanProblem) {
    // A disabled relay keeps its "Desactivado" row even during the wait, since the identity's
    // arrival would not bring it online. Screen sharing does not depend on the identity and is
    // reported as usual.
    if (identity.kind == IdentityState::Kind::waiting) {
        StatusRow relay = relayRow(relayState);
        return {screenSharingRow(screenSharingReachable),
                relayState.kind == RelayState::Kind::disabled ? relay : waitingRow(relay),
                waitingRow(lanRow(lanState, lanProblem))};
    }
    return {screenSharingRow(screenSharingReachable), relayRow(relayState),
            lanRow(lanState, lanProblem)};
}

std::optional<StatusRow> identityRow(const IdentityState& identity) {
    // The text alone decides whether the row appears: a waiting identity with empty text shows
    // none.
    if (identity.text.empty()) {
        return std::nullopt;
    }
    return StatusRow{localized("Identidad del equipo"), identity.text,
                     identity.kind == IdentityState::Kind::waiting ? Tone::failed : Tone::pending};
}

StatusRow identityStoredRow() {
    return {localized("Identidad del equipo"), localized("Guardada"), Tone::ok};
}

std::optional<StatusRow> devicesRow(const std::optional<PairedDevicesProblem>& problem,
                                    std::optional<std::chrono::system_clock::time_point> refused,
                                    std::chrono::system_clock::time_point now) {
    // A problem with the list hides a refusal; `now` matters only for the refusal's text.
    if (problem) {
        return StatusRow{localized("Dispositivos emparejados"), problem->description(),
                         Tone::failed};
    }
    if (refused) {
        return StatusRow{localized("Dispositivos emparejados"), refusedDeviceText(*refused, now),
                         Tone::pending};
    }
    return std::nullopt;
}

}  // namespace kelomar
