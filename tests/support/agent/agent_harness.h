// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "agent/asio_main_queue.h"
#include "platform/file_credential_store.h"
#include "platform/preferences.h"
#include "platform/secret_service_store.h"
#include "support/agent/fake_advertiser.h"
#include "support/agent/fixed_displays.h"
#include "support/environment/temp_folder.h"

namespace kelomar::test {

// Timings short enough that tests see every timer fire without waiting.
inline Timing fastTiming() {
    using std::chrono::milliseconds;
    Timing timing;
    timing.session.handshakeTimeout = milliseconds(300);
    timing.session.vncConnectTimeout = milliseconds(500);
    timing.session.clientKeepAlive = {.idle = 1, .interval = 1, .count = 1};
    timing.probeInterval = milliseconds(200);
    timing.probeTimeout = milliseconds(300);
    timing.listenerRestartDelay = milliseconds(100);
    timing.permissionCheckDelay = milliseconds(100);
    return timing;
}

// fastTiming, but with a handshake time-out that real programs on a loaded
// machine cannot race: a VNC server slow to greet, or a viewer whose answer
// competes with avahi-daemon's searches winding down under a sanitizer.
inline Timing realServerTiming() {
    Timing timing = fastTiming();
    timing.session.handshakeTimeout = std::chrono::seconds(10);
    return timing;
}

// The main queue of the harness: every delay asked for is kept, in order,
// and again once its task has run.
class RecordingMainQueue : public AsioMainQueue {
  public:
    using AsioMainQueue::AsioMainQueue;

    void postAfter(std::chrono::milliseconds delay, Task task) override;

    std::vector<std::chrono::milliseconds> delays() const;
    std::vector<std::chrono::milliseconds> ranDelays() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> delays_;
    std::vector<std::chrono::milliseconds> ran_;
};

// An agent with its stores in a temporary folder and its main context on a
// thread of its own, standing in for the application's main thread. Tests
// reach the agent only through `onMain`.
class AgentHarness {
  public:
    // Advertises through a FakeAdvertiser unless given a real one. Remote
    // access is off unless a relay URL is given. Server hellos report the
    // displays of `displaySource`, or else those a test sets (see displays()).
    // The identity comes from `identities` when given (watching the keyring
    // with `keyringWatch`), else from a file store of its own. The LAN
    // listener takes `lanPort`, or one the system chooses.
    explicit AgentHarness(Timing timing = fastTiming(),
                          std::unique_ptr<ServiceAdvertiser> advertiser = nullptr,
                          std::optional<std::string> relayURL = std::nullopt,
                          std::shared_ptr<DisplaySource> displaySource = nullptr,
                          IdentityHome* identities = nullptr,
                          std::unique_ptr<KeyringWatch> keyringWatch = nullptr,
                          std::uint16_t lanPort = 0);
    ~AgentHarness();

    // Runs `task` on the main context and returns its result; what it throws
    // is thrown here.
    template <typename Task>
    auto onMain(Task task) -> decltype(task(std::declval<Agent&>())) {
        using Result = decltype(task(std::declval<Agent&>()));
        if constexpr (std::is_void_v<Result>) {
            runOnMain([&](Agent& agent) { task(agent); });
        } else {
            std::optional<Result> result;
            runOnMain([&](Agent& agent) { result.emplace(task(agent)); });
            return std::move(*result);
        }
    }

    // Waits until `condition(agent)` holds on the main context; false, and a
    // test failure, when it does not within `limit`.
    bool waitFor(const std::function<bool(Agent&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

    Preferences& preferences() { return preferences_; }
    // The folder of the agent's file credential store.
    std::filesystem::path identityFolder() const { return folder_.path() / "identity"; }
    // Every delay the agent has asked its main queue for, in order.
    std::vector<std::chrono::milliseconds> delays() const { return mainQueue_.delays(); }
    // The delays whose tasks have run, in the order they ran.
    std::vector<std::chrono::milliseconds> ranDelays() const { return mainQueue_.ranDelays(); }
    // The fake the agent advertises through; only without a real one.
    FakeAdvertiser& advertiser() { return *advertiser_; }
    // What every server hello reports; none until a test sets some.
    FixedDisplays& displays() { return *displays_; }

  private:
    // onMain() behind one type, compiled once rather than for each task.
    void runOnMain(const std::function<void(Agent&)>& task);

    TempFolder folder_;
    // No keyring is offered: the identity goes to the file store.
    SecretServiceStore keyring_;
    FileCredentialStore store_;
    IdentityHome identities_;
    Preferences preferences_;
    asio::io_context main_;
    RecordingMainQueue mainQueue_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread mainThread_;
    FakeAdvertiser* advertiser_ = nullptr;
    std::shared_ptr<FixedDisplays> displays_ = std::make_shared<FixedDisplays>();
    std::shared_ptr<Agent> agent_;
};

}  // namespace kelomar::test
