// SPDX-License-Identifier: Apache-2.0
#include "support/agent/agent_harness.h"

#include <gtest/gtest.h>

#include <exception>
#include <future>

namespace kelomar::test {

void RecordingMainQueue::postAfter(std::chrono::milliseconds delay, Task task) {
    {
        // Tests read the lists from their own thread while the main context adds to them.
        std::lock_guard lock(mutex_);
        delays_.push_back(delay);
    }
    // Kept after the task, so that whatever it asked for is kept first.
    AsioMainQueue::postAfter(delay, [this, delay, task = std::move(task)] {
        // Runs without the lock: a task may call postAfter itself, which takes the same
        // non-recursive mutex.
        task();
        std::lock_guard lock(mutex_);
        ran_.push_back(delay);
    });
}

std::vector<std::chrono::milliseconds> RecordingMainQueue::delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
}

std::vector<std::chrono::milliseconds> RecordingMainQueue::ranDelays() const {
    std::lock_guard lock(mutex_);
    return ran_;
}

AgentHarness::AgentHarness(Timing timing, std::unique_ptr<ServiceAdvertiser> advertiser,
                           std::optional<std::string> relayURL,
                           std::shared_ptr<DisplaySource> displaySource, IdentityHome* identities,
                           std::unique_ptr<KeyringWatch> keyringWatch, std::uint16_t lanPort)
    : store_(folder_.path() / "identity"),
      identities_(
          keyring_, store_, [] { return false; }, folder_.path() / "identity"),
      preferences_(folder_.path() / "preferences.json"),
      mainQueue_(main_),
      work_(main_.get_executor()) {
    // Set before the agent is created, so that it finds them in place from the start.
    preferences_.set(Preferences::kRemoteAccessEnabled, relayURL.has_value());
    if (relayURL) {
        preferences_.set(Preferences::kRelayURL, *relayURL);
    }
    if (!advertiser) {
        auto fake = std::make_unique<FakeAdvertiser>();
        // Kept as a plain pointer because ownership moves on to the agent; with a real advertiser
        // it stays null.
        advertiser_ = fake.get();
        advertiser = std::move(fake);
    }
    agent_ = Agent::create({.mainQueue = mainQueue_,
                            .identities = identities ? *identities : identities_,
                            .preferences = preferences_,
                            .advertiser = std::move(advertiser),
                            .displays = displaySource ? displaySource : displays_,
                            .keyringWatch = std::move(keyringWatch),
                            .lanPort = lanPort},
                           timing);
    // Started last, when the agent and the members its tasks use are complete. `work_` keeps run()
    // from returning while nothing is queued.
    mainThread_ = std::thread([this] { main_.run(); });
}

AgentHarness::~AgentHarness() {
    // Must come while the main thread still runs, since onMain waits for it. The agent is thus
    // released on the thread that used it.
    onMain([this](Agent&) { agent_.reset(); });
    // Delayed tasks the agent left behind would keep the context running.
    work_.reset();
    main_.stop();
    mainThread_.join();
}

bool AgentHarness::waitFor(const std::function<bool(Agent&)>& condition,
                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tried before the clock is read, so it runs at least once even with a limit
    // of zero.
    while (!onMain(condition)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "condition not reached";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Blocks until the task is done, which is why the handler may capture by reference. Called from
// the main context itself it would wait for ever.
void AgentHarness::runOnMain(const std::function<void(Agent&)>& task) {
    std::promise<void> done;
    asio::post(main_, [&] {
        try {
            task(*agent_);
            done.set_value();
        } catch (...) {
            // Hands the exception to the caller's get(); let out of the handler, it would end the
            // main thread's run() and the process.
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

}  // namespace kelomar::test
