// SPDX-License-Identifier: Apache-2.0
#include "status_printer.h"

#include <algorithm>
#include <chrono>

#include "common/localization.h"

namespace kelomar {
namespace {

// Any route other than the relay is shown as the local network.
std::string sessionLine(const ActiveSession& session) {
    return session.device + " · " +
           localized(session.route == Route::relay ? "remoto" : "red local");
}

bool contains(const std::vector<ActiveSession>& sessions, const ActiveSession& session) {
    return std::find(sessions.begin(), sessions.end(), session) != sessions.end();
}

}  // namespace

// Compares the agent's state with what the last call stored, prints the differences, then stores
// the new state. Each member is therefore overwritten only after its comparison, and a call with
// nothing changed prints no line.
void StatusPrinter::update(const Agent& agent) {
    const std::optional<StatusRow> identity = identityRow(agent.identityState());
    if (identity && identity != identityRow_) {
        out_ << identity->title << ": " << identity->value << '\n';
    } else if (!identity && identityRow_ && identityRow_->tone == StatusRow::Tone::failed) {
        const StatusRow stored = identityStoredRow();
        out_ << stored.title << ": " << stored.value << '\n';
    }
    identityRow_ = identity;
    // Printed when its text changes: repeated refusals within the minute
    // add no line.
    const std::optional<StatusRow> devices = devicesRow(
        agent.pairedDevicesProblem(), agent.lastRefusedDevice(), std::chrono::system_clock::now());
    if (devices && devices != devicesRow_) {
        out_ << devices->title << ": " << devices->value << '\n';
    }
    // Stored even when empty, so the same row coming back later is printed again.
    devicesRow_ = devices;
    const std::array<StatusRow, 3> rows =
        statusRows(agent.identityState(), agent.screenSharingReachable(), agent.relayState(),
                   agent.lanState(), agent.lanProblem());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Only title and value are compared: a change of tone alone would repeat the same text.
        if (rows[i].value != rows_[i].value || rows[i].title != rows_[i].title) {
            out_ << rows[i].title << ": " << rows[i].value << '\n';
        }
    }
    rows_ = rows;
    // Losing the port prints nothing but is remembered, so going from 40000 to none and back to
    // 40000 prints the line again.
    if (agent.lanPort() && agent.lanPort() != port_) {
        out_ << localized("Escuchando en el puerto ") << *agent.lanPort() << " (TCP, "
             << localized("todas las direcciones") << ")\n";
    }
    port_ = agent.lanPort();
    // With A and B stored and B and C current, this loop prints C as connected and the next prints
    // A as disconnected.
    for (const ActiveSession& session : agent.sessions()) {
        if (!contains(sessions_, session)) {
            out_ << localized("Conectado: ") << sessionLine(session) << '\n';
        }
    }
    for (const ActiveSession& session : sessions_) {
        if (!contains(agent.sessions(), session)) {
            out_ << localized("Desconectado: ") << sessionLine(session);
            // The agent offers a single last ended session, so when two end between updates at
            // most the matching one gets its reason.
            if (agent.lastEnded() && agent.lastEnded()->session == session) {
                out_ << " (" << describe(agent.lastEnded()->reason) << ")";
            }
            out_ << '\n';
        }
    }
    // Replaced only now, as both loops need the earlier list.
    sessions_ = agent.sessions();
    out_.flush();
}

}  // namespace kelomar
