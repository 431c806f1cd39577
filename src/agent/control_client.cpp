// SPDX-License-Identifier: Apache-2.0
#include "agent/control_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <thread>
#include <utility>

#include "agent/control_protocol.h"
#include "common/localization.h"
#include "platform/control_socket.h"

namespace kelomar {
namespace {

using Clock = std::chrono::steady_clock;
namespace protocol = control_protocol;

// Has a running agent carry out one verb, or establishes that none is running. Each round of ask()
// tries the socket first, and a connection goes to exchange(), whose result is final. Without a
// connection the instance lock decides: taken, it travels to the caller; held elsewhere, the round
// repeats while nobody listens and time remains.
constexpr std::chrono::milliseconds kRetryInterval{50};

// The longest answer read: several times any verb's.
constexpr std::size_t kMaxAnswer = 16 * protocol::kMaxLine;

// Sends `verb` on `socket` and reads the answer line.
std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> exchange(
    const FileDescriptor& socket, std::string_view verb, std::chrono::milliseconds limit) {
    // MSG_NOSIGNAL matters below: without it, writing to a socket the agent has closed would raise
    // SIGPIPE and could end this process.
    const std::string request = protocol::requestLine(verb);
    // An agent that refuses at once (busy) may close before the request is
    // taken: its answer is read all the same.
    const bool sent = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size());
    // When the request did not go out whole, that is reported as the cause, whichever way the wait
    // for an answer then failed.
    const auto unanswered = [sent](std::string why) {
        return AgentUnreachable{
            sent ? std::move(why) : localized("No se pudo enviar la orden al agente en marcha.")};
    };
    // One deadline covers the whole answer, so an agent that sends a few bytes at a time cannot
    // stretch the wait.
    const auto deadline = Clock::now() + limit;
    std::string received;
    std::size_t end = std::string::npos;
    while ((end = received.find('\n')) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The remaining time is tested before the call because poll takes a negative timeout as
        // "wait for ever". Less than a millisecond left rounds down to 0 and ends the wait too.
        pollfd readable{socket.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
            return unanswered(localized("El agente en marcha no respondió a tiempo."));
        }
        char chunk[1024];
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            return unanswered(localized("El agente en marcha cerró la conexión sin responder."));
        }
        received.append(chunk, static_cast<std::size_t>(got));
        // Leaving here keeps `end` at npos even if the last chunk brought the newline, so once
        // more than 65536 bytes (16 * 4096) have been read the answer is refused.
        if (received.size() > kMaxAnswer) {
            break;
        }
    }
    const std::optional<nlohmann::json> answer =
        end == std::string::npos ? std::nullopt
                                 : protocol::readAnswer(std::string_view(received).substr(0, end));
    if (!answer) {
        return AgentUnreachable{
            localized("El agente en marcha respondió algo que no se entiende.")};
    }
    // Error answers leave by this path, which is what lets callers treat an AgentAnswer as
    // success.
    if (const std::optional<std::string> message = protocol::errorMessageIn(*answer)) {
        return AgentUnreachable{localized("El agente en marcha rechazó la orden: ") + *message};
    }
    return AgentAnswer{*answer};
}

}  // namespace

std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> ControlClient::ask(
    std::string_view verb, const std::filesystem::path& controlFolder,
    const std::filesystem::path& lockFolder) const {
    const auto deadline = Clock::now() + startWait;
    while (true) {
        std::variant<FileDescriptor, ControlSocketError> connected =
            ControlSocket::connect(controlFolder);
        if (const FileDescriptor* socket = std::get_if<FileDescriptor>(&connected)) {
            return exchange(*socket, verb, answerWait);
        }
        const ControlSocketError& error = std::get<ControlSocketError>(connected);
        std::variant<InstanceLock, InstanceLockRefusal> lock = InstanceLock::acquire(lockFolder);
        if (InstanceLock* held = std::get_if<InstanceLock>(&lock)) {
            // The lock is moved out, not released and taken again, so no agent can start in
            // between.
            return NoAgentRunning{std::move(*held)};
        }
        const InstanceLockRefusal& refusal = std::get<InstanceLockRefusal>(lock);
        if (!refusal.held) {
            return AgentUnreachable{refusal.description()};
        }
        // An agent runs. Once it listens it can be asked; a folder or a
        // listener that fails the checks will not get better by waiting.
        if (error.kind != ControlSocketError::Kind::noListener || Clock::now() >= deadline) {
            return AgentUnreachable{
                localized("Kelomar Dovevev está en marcha, pero no se le puede pedir: ") +
                error.description()};
        }
        // The next round tries both socket and lock again, so an agent that exits meanwhile gives
        // NoAgentRunning. With the default 5000 ms that is at most about 100 rounds.
        std::this_thread::sleep_for(kRetryInterval);
    }
}

}  // namespace kelomar
