// SPDX-License-Identifier: Apache-2.0
// Who may connect, end to end: clients with fixed static keys, on the LAN
// and through the real kelomar-relay, to an agent whose list of paired
// devices, pairing window and "only paired devices" setting decide. Each
// test runs once for each way in.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "agent/paired_devices.h"
#include "agent/status_rows.h"
#include "support/agent/agent_harness.h"
#include "support/network/device_keys.h"
#include "support/network/stand_in_vnc.h"
#include "support/network/test_client.h"
#include "support/programs/relay_process.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using test::AgentHarness;
using test::deviceKey;

enum class Way { lan, relay };

// The agent's timings at a fraction of the product's, the probe out of the
// way (so that every connection the VNC server sees is a session's), and a
// pairing window of `window`.
Timing timingWith(Timing::Duration window) {
    Timing timing = test::fastTiming();
    timing.relayBackoffStart = 20ms;
    timing.relayBackoffCeiling = 200ms;
    timing.probeInterval = std::chrono::hours(1);
    timing.pairingWindowLongest = window;
    return timing;
}

X25519PublicKey publicKeyOf(std::uint8_t device) {
    return deviceKey(device).publicKey();
}

// One connection of test device `number`, on the LAN or through the relay.
class Phone {
  public:
    Phone(Way way, std::uint16_t lanPort, const std::string& relayURL, const PairingInfo& pairing,
          std::uint8_t number) {
        if (way == Way::lan) {
            client_.emplace<Lan>(
                std::make_unique<test::TestClient>(lanPort, pairing, deviceKey(number)));
        } else {
            client_.emplace<Relay>(
                std::make_unique<test::RelayTestClient>(relayURL, pairing, deviceKey(number)));
        }
    }

    // Sends message 1 named `name`; whether message 2 came back (else the
    // agent closed the connection first).
    bool answered(std::string_view name) {
        const std::string hello = R"({"device":")" + std::string(name) + R"("})";
        try {
            std::visit([&](auto& client) { client->handshake(hello); }, client_);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    // Reads the VNC server's greeting and answers it, which proves the session.
    void prove() {
        std::visit(
            [](auto& client) {
                EXPECT_EQ(toString(client->receive()), "RFB 003.008\n");
                client->prove();
            },
            client_);
    }

    // Whether the agent ends the connection within the clients' read
    // time-out (through the relay, the relay closes it then).
    bool endedByAgent() {
        if (auto* lan = std::get_if<Lan>(&client_)) {
            return (*lan)->closedByAgent();
        }
        ending_ = std::async(std::launch::async,
                             [client = std::get<Relay>(client_).get()] { client->ending(); });
        return ending_.wait_for(10s) == std::future_status::ready;
    }

  private:
    using Lan = std::unique_ptr<test::TestClient>;
    using Relay = std::unique_ptr<test::RelayTestClient>;
    // Waited for once the client has gone, which ends any wait for the end.
    std::future<void> ending_;
    std::variant<Lan, Relay> client_;
};

class PairedDevicesEndToEnd : public testing::TestWithParam<Way> {
  protected:
    // Starts the agent, online at the relay.
    void start(Timing::Duration window = std::chrono::hours(1)) {
        harness_ = std::make_unique<AgentHarness>(
            timingWith(window), nullptr, "ws://127.0.0.1:" + std::to_string(relay_.port()));
        harness_->preferences().set(Preferences::kVNCPort, vnc_.port());
        harness_->onMain([](Agent& agent) { agent.start(); });
        ASSERT_TRUE(harness_->waitFor([](Agent& agent) {
            return agent.relayState() == RelayState::online() && agent.lanPort();
        }));
    }

    AgentHarness& harness() { return *harness_; }

    template <typename Task>
    auto onMain(Task task) {
        return harness_->onMain(task);
    }

    std::unique_ptr<Phone> phone(std::uint8_t number) {
        const PairingInfo pairing = onMain([](Agent& agent) { return *agent.pairingInfo(); });
        const std::uint16_t lanPort = onMain([](Agent& agent) { return *agent.lanPort(); });
        return std::make_unique<Phone>(
            GetParam(), lanPort,
            "ws://127.0.0.1:" + std::to_string(relay_.port()) + "/v1/connect?id=" + pairing.hostId,
            pairing, number);
    }

    // A session of device `number`, proven and listed; it stays open.
    std::unique_ptr<Phone> connected(std::uint8_t number, std::string_view name) {
        // By a new id: a session given up just before may still be listed.
        const std::vector<ActiveSession> before =
            onMain([](Agent& agent) { return agent.sessions(); });
        std::unique_ptr<Phone> device = phone(number);
        EXPECT_TRUE(device->answered(name));
        device->prove();
        EXPECT_TRUE(harness_->waitFor([&](Agent& agent) {
            return std::ranges::any_of(agent.sessions(), [&](const ActiveSession& session) {
                return std::ranges::none_of(
                    before, [&](const ActiveSession& old) { return old.id == session.id; });
            });
        }));
        return device;
    }

    // Device `number` is closed after its message 1: no message 2, no
    // connection to the VNC server, one refusal more in the status.
    void expectRefused(std::uint8_t number) {
        const std::size_t accepted = vnc_.accepted();
        const auto refusedBefore = onMain([](Agent& agent) { return agent.lastRefusedDevice(); });
        EXPECT_FALSE(phone(number)->answered("Extraño"));
        EXPECT_TRUE(harness_->waitFor(
            [&](Agent& agent) { return agent.lastRefusedDevice() != refusedBefore; }));
        EXPECT_EQ(vnc_.accepted(), accepted);
        EXPECT_FALSE(isListed(number));
    }

    bool isListed(std::uint8_t number) {
        return onMain([key = publicKeyOf(number)](Agent& agent) {
            return std::ranges::find(agent.pairedDevices(), key, &PairedDevice::key) !=
                   agent.pairedDevices().end();
        });
    }

    // The list as its file holds it.
    PairedDevices stored() {
        return PairedDevices(PairedDevicesFile(harness_->identityFolder()), false);
    }

    test::StandInVNC vnc_{test::StandInVNC::greetAndHold()};
    test::RelayProcess relay_{{}};
    std::unique_ptr<AgentHarness> harness_;
};

INSTANTIATE_TEST_SUITE_P(Ways, PairedDevicesEndToEnd, testing::Values(Way::lan, Way::relay),
                         [](const testing::TestParamInfo<Way>& way) {
                             return way.param == Way::lan ? "Lan" : "Relay";
                         });

// A new identity takes its first device by itself; after that a new key is
// let in only while the pairing window is open, and stays paired after it.
TEST_P(PairedDevicesEndToEnd, ANewDeviceIsLetInOnlyWhileThePairingWindowIsOpen) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::unique_ptr<Phone> first = connected(1, "iPhone de Ana");
    EXPECT_TRUE(isListed(1));
    EXPECT_EQ(stored().state(), DeviceListState::paired);

    expectRefused(2);
    const std::optional<StatusRow> row = onMain([](Agent& agent) {
        return devicesRow(agent.pairedDevicesProblem(), agent.lastRefusedDevice(),
                          std::chrono::system_clock::now());
    });
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->value.starts_with("Se rechazó un dispositivo no emparejado (")) << row->value;

    const PairingWindow::Id window = onMain([](Agent& agent) { return agent.openPairing(); });
    connected(2, "iPad de Ana").reset();
    ASSERT_TRUE(harness().waitFor([](Agent& agent) { return agent.sessions().size() == 1; }));
    onMain([window](Agent& agent) { agent.closePairing(window); });

    EXPECT_TRUE(isListed(2));
    const std::unique_ptr<Phone> again = connected(2, "iPad de Ana");
    expectRefused(3);
    const std::vector<PairedDevice> devices = stored().devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].name, "iPad de Ana");
    EXPECT_EQ(devices[1].key, publicKeyOf(2));
}

// The window closes by itself when its time passes, whoever opened it.
TEST_P(PairedDevicesEndToEnd, ThePairingWindowClosesWhenItsTimePasses) {
    ASSERT_NO_FATAL_FAILURE(start(200ms));
    connected(1, "iPhone");
    onMain([](Agent& agent) { agent.openPairing(); });
    std::this_thread::sleep_for(250ms);
    expectRefused(2);
}

TEST_P(PairedDevicesEndToEnd, AForgottenDeviceLosesItsSessionAndIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::unique_ptr<Phone> kept = connected(1, "iPhone");
    const PairingWindow::Id window = onMain([](Agent& agent) { return agent.openPairing(); });
    const std::unique_ptr<Phone> forgotten = connected(2, "iPad");
    onMain([window](Agent& agent) { agent.closePairing(window); });

    const auto outcome =
        onMain([](Agent& agent) { return agent.forgetDevice(deviceIdOf(publicKeyOf(2))); });
    ASSERT_TRUE(std::holds_alternative<PairedDevice>(outcome));
    EXPECT_EQ(std::get<PairedDevice>(outcome).name, "iPad");
    EXPECT_TRUE(forgotten->endedByAgent());
    ASSERT_TRUE(harness().waitFor([](Agent& agent) { return agent.sessions().size() == 1; }));
    EXPECT_EQ(onMain([](Agent& agent) { return agent.sessions().front().device; }), "iPhone");

    expectRefused(2);
    EXPECT_EQ(stored().devices().size(), 1u);
}

// Off, anyone holding the pairing link is let in, and listed all the same.
TEST_P(PairedDevicesEndToEnd, TheSettingOffLetsEveryoneWithTheLinkIn) {
    ASSERT_NO_FATAL_FAILURE(start());
    connected(1, "iPhone");
    onMain([](Agent& agent) { agent.setOnlyPairedDevices(false); });
    EXPECT_EQ(harness().preferences().value(Preferences::kOnlyPairedDevices), false);
    EXPECT_FALSE(onMain([](Agent& agent) { return agent.onlyPairedDevices(); }));
    connected(2, "iPad");
    EXPECT_TRUE(isListed(2));

    onMain([](Agent& agent) { agent.setOnlyPairedDevices(true); });
    connected(2, "iPad");
    expectRefused(3);
}

// A new identity: no device from before is known, and the next one to
// connect is its first.
TEST_P(PairedDevicesEndToEnd, UnpairingAllEmptiesTheList) {
    ASSERT_NO_FATAL_FAILURE(start());
    connected(1, "iPhone").reset();
    ASSERT_TRUE(harness().waitFor([](Agent& agent) { return agent.sessions().empty(); }));
    ASSERT_TRUE(onMain([](Agent& agent) { return agent.unpairAll(); }));
    EXPECT_TRUE(onMain([](Agent& agent) { return agent.pairedDevices().empty(); }));
    EXPECT_EQ(onMain([](Agent& agent) { return agent.pairedDevicesProblem(); }), std::nullopt);
    EXPECT_EQ(stored().state(), DeviceListState::firstDevice);
    EXPECT_TRUE(stored().devices().empty());

    ASSERT_TRUE(harness().waitFor([](Agent& agent) {
        return agent.relayState() == RelayState::online() && agent.lanPort();
    }));
    connected(2, "iPad");
    EXPECT_TRUE(isListed(2));
    EXPECT_FALSE(isListed(1));
}

}  // namespace
}  // namespace kelomar
