// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/file_descriptor.h"
#include "platform/instance_lock.h"

namespace kelomar {

// What the running agent answered to a verb (never an error answer).
struct AgentAnswer {
    nlohmann::json answer;
};

// The answer to a verb that holds its connection (control_protocol), and
// that connection: what the verb holds lasts until it is closed (by
// destroying this) or the agent ends it (see ControlClient::waitForEnd).
struct HeldAnswer {
    nlohmann::json answer;
    FileDescriptor connection;
};

// No agent runs: the caller now holds the agent's lock, so that none starts
// while it does the verb's work itself.
struct NoAgentRunning {
    InstanceLock lock;
};

// Why the verb neither reached a running agent nor may be done here: the
// agent refused or did not answer, it runs but cannot be reached safely, or
// its lock cannot be taken to tell.
struct AgentUnreachable {
    std::string text;

    const std::string& description() const { return text; }
};

// How a command-line verb reaches the user's agent. It connects to the
// control socket in `controlFolder`; when nothing listens there (or it is
// not safe to talk to), the agent's lock in `lockFolder` decides: free, no
// agent runs (NoAgentRunning, lock held); held, an agent runs that has not
// listened yet (it is starting), which is asked again until `startWait`
// passes; not to be taken at all, that error. No process is ever told
// anything on the strength of a file's contents.
//
// Threading: blocks the calling thread, for up to `startWait` plus
// `answerWait`.
struct ControlClient {
    std::chrono::milliseconds startWait{5000};
    std::chrono::milliseconds answerWait{30000};

    std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> ask(
        std::string_view verb, const std::filesystem::path& controlFolder,
        const std::filesystem::path& lockFolder) const;
    // As ask; `request` holds "verb" and the verb's fields.
    std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> askRequest(
        const nlohmann::json& request, const std::filesystem::path& controlFolder,
        const std::filesystem::path& lockFolder) const;
    // As ask, for a verb that holds its connection open after the answer.
    std::variant<HeldAnswer, NoAgentRunning, AgentUnreachable> hold(
        const nlohmann::json& request, const std::filesystem::path& controlFolder,
        const std::filesystem::path& lockFolder) const;
    // Blocks until the agent ends `held` (writes its end line or closes),
    // `longest` passes, or one of `watched` (descriptors of the caller's)
    // has something to read; whether the agent ended it.
    static bool waitForEnd(const HeldAnswer& held, std::chrono::milliseconds longest,
                           std::span<const int> watched = {});
    // Lets go of `held` and waits, at most `longest`, for the agent to say
    // that what it held is let go there too; whether it said so.
    static bool letGo(const HeldAnswer& held, std::chrono::milliseconds longest);
};

}  // namespace kelomar
