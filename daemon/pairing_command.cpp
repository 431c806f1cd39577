// SPDX-License-Identifier: Apache-2.0
#include "pairing_command.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <variant>

#include "agent/control_client.h"
#include "agent/device_protocol.h"
#include "agent/user_identity_home.h"
#include "common/localization.h"
#include "pairing_printer.h"
#include "platform/control_socket.h"
#include "platform/file_descriptor.h"
#include "platform/instance_lock.h"

namespace kelomar {
namespace {

using Clock = std::chrono::steady_clock;

// Beyond the window's time, how long the agent's own end is waited for.
constexpr std::chrono::seconds kEndSlack{2};

// Says what the user should know about how the identity was found.
void tellNotice(const FoundIdentity& found) {
    if (!found.notice.empty()) {
        std::cerr << found.notice << '\n';
    }
}

// With no agent running, under its lock: the identity, made here if none
// is stored.
int showWithoutAgent(bool browserQr) {
    UserIdentityHome stores;
    IdentityResult found = stores.home().loadOrCreate();
    if (const IdentityUnavailable* unavailable = std::get_if<IdentityUnavailable>(&found)) {
        std::cerr << unavailable->text << '\n';
        return 1;
    }
    tellNotice(std::get<FoundIdentity>(found));
    printStoredPairing(std::get<FoundIdentity>(found).identity, browserQr);
    std::cerr << localized(
                     "Kelomar Dovevev no está en marcha: no se abrió el emparejamiento. Con el "
                     "agente en marcha, esta orden lo abre mientras se ejecuta.")
              << '\n';
    return 0;
}

// The identity a running agent uses: the one stored, never one made here
// (the agent makes it, and waits for a store that cannot take it yet).
// `unreachable` is why the agent could not be asked, when it could not.
std::optional<FoundIdentity> agentIdentity(const AgentUnreachable* unreachable) {
    UserIdentityHome stores;
    IdentityLookup lookup = stores.home().load();
    if (FoundIdentity* found = std::get_if<FoundIdentity>(&lookup)) {
        tellNotice(*found);
        return std::move(*found);
    }
    if (const IdentityUnavailable* unavailable = std::get_if<IdentityUnavailable>(&lookup)) {
        std::cerr << unavailable->text << '\n';
    } else {
        std::cerr << (unreachable ? unreachable->description()
                                  : localized("No se pudo leer la identidad guardada."))
                  << '\n';
    }
    return std::nullopt;
}

// Whether the user ended the wait through `descriptor` (standard input):
// a line, or the end of the input.
bool endsWait(int descriptor) {
    char chunk[256];
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    return got <= 0 || std::memchr(chunk, '\n', static_cast<std::size_t>(got)) != nullptr;
}

bool readable(int descriptor) {
    pollfd polled{descriptor, POLLIN, 0};
    return ::poll(&polled, 1, 0) == 1;
}

// Holds `held` until the user, the agent or the time ends it.
int holdOpen(const HeldAnswer& held, std::chrono::seconds longest, const FileDescriptor& signals) {
    const std::string minutes =
        std::to_string(std::chrono::ceil<std::chrono::minutes>(longest).count());
    std::cout << localized(
                     "El emparejamiento está abierto: un dispositivo nuevo puede "
                     "emparejarse hasta que pulses Intro o Ctrl-C (como mucho ")
              << minutes << localized(" min).") << std::endl;
    const auto deadline = Clock::now() + longest + kEndSlack;
    const std::array<int, 2> watched{STDIN_FILENO, signals.get()};
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (ControlClient::waitForEnd(held, left, watched)) {
            std::cout << localized("El agente en marcha cerró el emparejamiento.") << std::endl;
            return 0;
        }
        if (readable(signals.get()) || (readable(STDIN_FILENO) && endsWait(STDIN_FILENO))) {
            break;
        }
    }
    // Said closed only once the agent has closed it: a device that tries
    // right after this is judged without the window.
    if (!ControlClient::letGo(held, kEndSlack)) {
        std::cerr << localized(
                         "El agente en marcha no confirmó el cierre del emparejamiento; "
                         "lo cierra él mismo como mucho a los ")
                  << minutes << localized(" min.") << std::endl;
        return 1;
    }
    std::cout << localized("Emparejamiento cerrado.") << std::endl;
    return 0;
}

}  // namespace

int runPairingCommand(bool browserQr) {
    // Read rather than obeyed, so that the window is closed and said to be:
    // before anything else, or a signal meanwhile would end the process.
    sigset_t ending;
    ::sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaddset(&ending, signal);
    }
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    const FileDescriptor signals(::signalfd(-1, &ending, SFD_CLOEXEC));

    std::variant<HeldAnswer, NoAgentRunning, AgentUnreachable> held =
        ControlClient{}.hold({{"verb", control_protocol::kPairingVerb}},
                             ControlSocket::defaultFolder(), InstanceLock::defaultFolder());
    if (std::holds_alternative<NoAgentRunning>(held)) {
        return showWithoutAgent(browserQr);  // the lock is held until it returns
    }
    const AgentUnreachable* unreachable = std::get_if<AgentUnreachable>(&held);
    const std::optional<FoundIdentity> found = agentIdentity(unreachable);
    if (!found) {
        return 1;
    }
    printStoredPairing(found->identity, browserQr);
    if (unreachable) {
        std::cerr << unreachable->description() << '\n'
                  << localized("No se abrió el emparejamiento.") << '\n';
        return 1;
    }
    const HeldAnswer& answer = std::get<HeldAnswer>(held);
    const std::optional<std::chrono::seconds> longest =
        control_protocol::readPairingAnswer(answer.answer);
    if (!longest) {
        std::cerr << localized("El agente en marcha no abrió el emparejamiento.") << '\n';
        return 1;
    }
    return holdOpen(answer, *longest, signals);
}

}  // namespace kelomar
