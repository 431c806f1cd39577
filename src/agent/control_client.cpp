// SPDX-License-Identifier: Apache-2.0
#include "agent/control_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "agent/control_protocol.h"
#include "common/localization.h"
#include "platform/control_socket.h"

namespace kelomar {
namespace {

using Clock = std::chrono::steady_clock;
namespace protocol = control_protocol;

// The pause between two rounds of hold(), while an agent has its lock but does not listen yet.
constexpr std::chrono::milliseconds kRetryInterval{50};

// The longest answer read: several times any verb's.
constexpr std::size_t kMaxAnswer = 16 * protocol::kMaxLine;

// Sends `line` on `socket` and reads the answer line.
std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> exchange(
    const FileDescriptor& socket, const std::string& request, std::chrono::milliseconds limit) {
    // An agent that refuses at once (busy) may close before the request is
    // taken: its answer is read all the same.
    const bool sent = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size());
    // When the request did not go out whole, that is the cause worth telling, so it replaces
    // whatever reason the reading side gives.
    const auto unanswered = [sent](std::string why) {
        return AgentUnreachable{
            sent ? std::move(why) : localized("No se pudo enviar la orden al agente en marcha.")};
    };
    // One deadline covers the whole answer: an agent that sends a byte now and then does not
    // extend it.
    const auto deadline = Clock::now() + limit;
    std::string received;
    std::size_t end = std::string::npos;
    while ((end = received.find('\n')) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{socket.get(), POLLIN, 0};
        // The time left is tested before poll sees it, because a negative timeout would make poll
        // wait without limit. Less than a millisecond rounds down to 0 and counts as over.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) {
            return unanswered(localized("El agente en marcha no respondió a tiempo."));
        }
        char chunk[1024];
        const ssize_t got = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            return unanswered(localized("El agente en marcha cerró la conexión sin responder."));
        }
        received.append(chunk, static_cast<std::size_t>(got));
        // Leaving here keeps `end` at npos even if the last chunk brought a newline, so an
        // overlong answer is reported as not understood.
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
    if (const std::optional<std::string> message = protocol::errorMessageIn(*answer)) {
        return AgentUnreachable{localized("El agente en marcha rechazó la orden: ") + *message};
    }
    return AgentAnswer{*answer};
}

}  // namespace

std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> ControlClient::ask(
    std::string_view verb, const std::filesystem::path& controlFolder,
    const std::filesystem::path& lockFolder) const {
    return askRequest(nlohmann::json{{"verb", verb}}, controlFolder, lockFolder);
}

// Asks once and keeps nothing: the answer is moved out, and the connection held with it goes when
// this returns. A verb that lasts as long as its connection needs hold() instead.
std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> ControlClient::askRequest(
    const nlohmann::json& request, const std::filesystem::path& controlFolder,
    const std::filesystem::path& lockFolder) const {
    std::variant<HeldAnswer, NoAgentRunning, AgentUnreachable> asked =
        hold(request, controlFolder, lockFolder);
    if (HeldAnswer* answered = std::get_if<HeldAnswer>(&asked)) {
        return AgentAnswer{std::move(answered->answer)};
    }
    // This result carries the instance lock, so it is moved on to the caller and the lock stays
    // taken.
    if (NoAgentRunning* none = std::get_if<NoAgentRunning>(&asked)) {
        return std::move(*none);
    }
    return std::move(std::get<AgentUnreachable>(asked));
}

// True only when the agent let go, by a line or by closing. The deadline, a failed poll and
// activity on a watched descriptor all give false.
bool ControlClient::waitForEnd(const HeldAnswer& held, std::chrono::milliseconds longest,
                               std::span<const int> watched) {
    const auto deadline = Clock::now() + longest;
    // The held connection stays first; the checks below tell it from the watched descriptors by
    // position alone.
    std::vector<pollfd> polled{{held.connection.get(), POLLIN, 0}};
    for (const int descriptor : watched) {
        polled.push_back({descriptor, POLLIN, 0});
    }
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 ||
            ::poll(polled.data(), polled.size(), static_cast<int>(left.count())) < 0) {
            return false;
        }
        // Checked before the connection, so a watched descriptor wins when both are ready. Its
        // data is left unread for the caller.
        if (std::any_of(polled.begin() + 1, polled.end(),
                        [](const pollfd& other) { return other.revents != 0; })) {
            return false;
        }
        // Also reached when poll timed out; the next round then finds no time left and returns
        // false.
        if (polled.front().revents == 0) {
            continue;
        }
        // The end line or the close: either way the agent let go.
        char chunk[256];
        const ssize_t got = ::recv(held.connection.get(), chunk, sizeof chunk, 0);
        // Testing for 0 or less first keeps a failed recv from being cast to a huge length. Bytes
        // without a newline are dropped and the wait goes on.
        if (got <= 0 || std::string_view(chunk, static_cast<std::size_t>(got)).find('\n') !=
                            std::string_view::npos) {
            return true;
        }
    }
}

// False at once when the shutdown fails, else whatever waitForEnd finds. The descriptor stays with
// `held` either way.
bool ControlClient::letGo(const HeldAnswer& held, std::chrono::milliseconds longest) {
    // Only the sending side: the agent answers the end with its end line.
    return ::shutdown(held.connection.get(), SHUT_WR) == 0 && waitForEnd(held, longest);
}

// Each round tries the socket first, then the instance lock. A connection settles the matter with
// its answer or failure, a lock obtained means that no agent runs, and a lock held elsewhere means
// that one may still be starting, which is worth another round.
std::variant<HeldAnswer, NoAgentRunning, AgentUnreachable> ControlClient::hold(
    const nlohmann::json& request, const std::filesystem::path& controlFolder,
    const std::filesystem::path& lockFolder) const {
    // Limits only the wait for a listener. Once connected, the exchange has answerWait to itself,
    // so a call can last about the sum of both.
    const auto deadline = Clock::now() + startWait;
    while (true) {
        std::variant<FileDescriptor, ControlSocketError> connected =
            ControlSocket::connect(controlFolder);
        if (FileDescriptor* socket = std::get_if<FileDescriptor>(&connected)) {
            std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> answered =
                exchange(*socket, protocol::requestLine(request), answerWait);
            if (AgentAnswer* answer = std::get_if<AgentAnswer>(&answered)) {
                return HeldAnswer{std::move(answer->answer), std::move(*socket)};
            }
            // exchange() never gives NoAgentRunning, so this get cannot throw. A failed exchange
            // is not retried, as the agent may already have acted on the request.
            return std::move(std::get<AgentUnreachable>(answered));
        }
        const ControlSocketError& error = std::get<ControlSocketError>(connected);
        std::variant<InstanceLock, InstanceLockRefusal> lock = InstanceLock::acquire(lockFolder);
        // The lock is handed over instead of released, so that no agent can take it between this
        // finding and what the caller does next.
        if (InstanceLock* held = std::get_if<InstanceLock>(&lock)) {
            return NoAgentRunning{std::move(*held)};
        }
        const InstanceLockRefusal& refusal = std::get<InstanceLockRefusal>(lock);
        // The lock failed for another reason than being held, which says nothing about a running
        // agent, so waiting is pointless.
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
        std::this_thread::sleep_for(kRetryInterval);
    }
}

}  // namespace kelomar
