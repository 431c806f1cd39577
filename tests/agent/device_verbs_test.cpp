// SPDX-License-Identifier: Apache-2.0
// The device verbs of the control socket, through the real server and
// client on a Unix socket: listing and forgetting devices kept in a real
// list file, and connections held open while the pairing window is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <variant>

#include "agent/asio_main_queue.h"
#include "agent/control_client.h"
#include "agent/control_server.h"
#include "agent/device_control.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace protocol = control_protocol;

// Upper bound for the waits on the server. A wait returns as soon as its condition holds, so only
// a failing test spends the whole limit.
constexpr auto kAnswerLimit = 5000ms;
// The same instant as the pairedAt and lastSeen text in the DeviceProtocol test below.
constexpr std::chrono::sys_seconds kPaired{std::chrono::seconds(1736150400)};

// Repeats one byte through the whole key, so different fill values give different keys and the
// same value gives the same key again. Tests rebuild a device's key from its number alone.
X25519PublicKey keyOf(std::uint8_t fill) {
    X25519PublicKey key{};
    key.fill(fill);
    return key;
}

// Whether `condition` holds within kAnswerLimit.
bool eventually(const std::function<bool()>& condition) {
    // A steady clock, so that a change of the system time can neither cut the wait short nor
    // prolong it.
    const auto deadline = Clock::now() + kAnswerLimit;
    // The condition is tried before the deadline is looked at, so it runs at least once, and then
    // about every 5 ms.
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The agent's side as the agent will hold it: a list on disk and a pairing
// window, on the main context; what the window saw is counted for the test.
class Devices : public DeviceControl {
  public:
    explicit Devices(const std::filesystem::path& folder)
        : list_(PairedDevicesFile(folder), false) {}

    // Reloads before answering, so an edit made to the file behind the agent's back shows in the
    // next listing. A problem with the file takes precedence over whatever devices are in memory.
    protocol::DeviceListing devices() override {
        list_.reload();
        if (list_.problem()) {
            return *list_.problem();
        }
        return list_.devices();
    }
    std::variant<PairedDevice, ForgetError> forgetDevice(std::string_view idOrName) override {
        return list_.forget(idOrName);
    }
    // The id returned here is what closePairing() must be given later. The flag is read back from
    // the window itself rather than assumed to be true.
    PairingWindow::Id openPairing() override {
        ++opened;
        const PairingWindow::Id id = window_.open();
        open = window_.isOpen();
        return id;
    }
    void closePairing(PairingWindow::Id id) override {
        window_.close(id);
        ++closed;
        open = window_.isOpen();
    }

    // Direct access for the fixture, which fills the list from the test thread before the server
    // exists and so before a verb can touch it.
    PairedDevices& list() { return list_; }

    // These three are written where the verbs run and read from the test thread, hence atomic.
    std::atomic<int> opened = 0;
    std::atomic<int> closed = 0;
    std::atomic<bool> open = false;

  private:
    PairedDevices list_;
    PairingWindow window_;
};

// Runs a real ControlServer whose work goes through queue_ to main_, which mainThread_ drives,
// while the test body talks to it from its own thread through ControlClient. What the verbs do is
// observed through the counters in devices_ and briefReleased_.
class DeviceVerbsTest : public testing::Test {
  protected:
    DeviceVerbsTest() {
        // Devices 2 and 3 share the name "iPad" on purpose: that name alone is ambiguous, and only
        // the id, which comes from the key, tells them apart.
        for (auto [fill, name] :
             {std::pair{1, "iPhone"}, std::pair{2, "iPad"}, std::pair{3, "iPad"}}) {
            EXPECT_EQ(devices_->list().recordSession(keyOf(static_cast<std::uint8_t>(fill)), name,
                                                     kPaired),
                      std::nullopt);
        }
        ControlVerbs verbs = deviceControlVerbs(devices_);
        // A held verb whose time passes at once.
        verbs.emplace("brief", [this](const nlohmann::json&) -> ControlReply {
            return {nlohmann::json{{"held", true}}, {50ms, [this] { ++briefReleased_; }}};
        });
        // Started only after the devices are recorded and the verbs are complete, since the verbs
        // are moved into the server. If starting fails, the expectation records it and std::get
        // then throws, so no test runs without a server.
        auto started = ControlServer::start(control(), lock_, queue_, std::move(verbs));
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<ControlServer>>(started));
        server_ = std::move(std::get<std::unique_ptr<ControlServer>>(started));
    }
    // The order matters. The server goes first, while the main thread still runs its context, then
    // the context is stopped, which makes run() return despite the work guard, and only then can
    // the join finish. Destroying a thread that is still joinable would terminate the program.
    ~DeviceVerbsTest() override {
        server_.reset();
        main_.stop();
        mainThread_.join();
    }

    std::filesystem::path control() const { return root_.path() / "control"; }

    // Sends one request and takes one answer. The variant keeps an agent's reply apart from
    // finding no agent or not reaching it, so tests check the alternative before std::get.
    std::variant<AgentAnswer, NoAgentRunning, AgentUnreachable> ask(
        const nlohmann::json& request) const {
        return ControlClient{}.askRequest(request, control(), root_.path());
    }
    // Like ask(), but the connection stays open as long as the returned HeldAnswer lives. Letting
    // it go out of scope is how a test hangs up.
    std::variant<HeldAnswer, NoAgentRunning, AgentUnreachable> hold(
        const nlohmann::json& request) const {
        return ControlClient{}.hold(request, control(), root_.path());
    }

    // The members below depend on this order: the lock and the device list need the folder, the
    // queue and the work guard need main_, and the thread comes last because it starts using main_
    // as soon as it is built.
    test::TempFolder root_;
    InstanceLock lock_ = std::get<InstanceLock>(InstanceLock::acquire(root_.path()));
    std::shared_ptr<Devices> devices_ = std::make_shared<Devices>(root_.path() / "data");
    std::atomic<int> briefReleased_ = 0;
    asio::io_context main_;
    // Without this guard run() would return at once for lack of work, since the thread starts
    // before the server has queued anything.
    asio::executor_work_guard<asio::io_context::executor_type> work_{main_.get_executor()};
    AsioMainQueue queue_{main_};
    std::unique_ptr<ControlServer> server_;
    std::thread mainThread_{[this] { main_.run(); }};
};

TEST_F(DeviceVerbsTest, ListsAndForgetsDevicesAsTheListFileKeepsThem) {
    // Asks again on each call, and devices() reloads the file each time, so the three listings
    // below show the file as it is at that moment.
    const auto listed = [&] {
        auto asked = ask({{"verb", "devices"}});
        EXPECT_TRUE(std::holds_alternative<AgentAnswer>(asked));
        return protocol::readDevicesAnswer(std::get<AgentAnswer>(asked).answer);
    };
    const std::optional<protocol::ListedDevices> before = listed();
    ASSERT_TRUE(before && std::holds_alternative<std::vector<PairedDevice>>(*before));
    EXPECT_EQ(std::get<std::vector<PairedDevice>>(*before).size(), 3u);

    // The text is needed twice: in the request, and again when reading the answer, whose error
    // description quotes it, as "Galaxy" shows below.
    const auto forget = [&](std::string_view idOrName) {
        auto asked = ask(protocol::forgetDeviceRequest(idOrName));
        EXPECT_TRUE(std::holds_alternative<AgentAnswer>(asked));
        return protocol::readForgetDeviceAnswer(std::get<AgentAnswer>(asked).answer, idOrName);
    };
    // Two devices carry this name, so neither is forgotten and both come back as matches. The
    // later count of 2, which is 3 less the one forgotten by id, confirms it.
    const auto ambiguous = forget("iPad");
    ASSERT_TRUE(ambiguous && std::holds_alternative<ForgetError>(*ambiguous));
    EXPECT_EQ(std::get<ForgetError>(*ambiguous).kind, ForgetError::Kind::ambiguous);
    EXPECT_EQ(std::get<ForgetError>(*ambiguous).matches.size(), 2u);

    const auto byId = forget(deviceIdOf(keyOf(3)));
    ASSERT_TRUE(byId && std::holds_alternative<PairedDevice>(*byId));
    // Both times equal kPaired because a single session was recorded for this device.
    EXPECT_EQ(std::get<PairedDevice>(*byId), (PairedDevice{keyOf(3), "iPad", kPaired, kPaired}));

    const auto none = forget("Galaxy");
    ASSERT_TRUE(none && std::holds_alternative<ForgetError>(*none));
    EXPECT_EQ(std::get<ForgetError>(*none).description(),
              "Ningún dispositivo emparejado tiene el id o el nombre «Galaxy».");

    const std::optional<protocol::ListedDevices> after = listed();
    ASSERT_TRUE(after && std::holds_alternative<std::vector<PairedDevice>>(*after));
    EXPECT_EQ(std::get<std::vector<PairedDevice>>(*after).size(), 2u);
    // A second list, loaded from the same folder, shows that the removal reached the disk and not
    // just the agent's memory.
    EXPECT_EQ(PairedDevices(PairedDevicesFile(root_.path() / "data"), false).devices().size(), 2u);

    // A file broken by hand is reported as the problem it is, never listed.
    std::ofstream(root_.path() / "data" / PairedDevicesFile::kFileName) << "{";
    // The temporary stream truncated the file and was closed at the end of its own statement, so
    // the reload behind this request finds nothing but the brace.
    const std::optional<protocol::ListedDevices> broken = listed();
    ASSERT_TRUE(broken && std::holds_alternative<std::string>(*broken));
    EXPECT_TRUE(std::get<std::string>(*broken).starts_with(
        "No se usa la lista de dispositivos emparejados: "));

    // A device given as a number instead of text still gets an answer, one that carries a problem,
    // rather than a dropped connection.
    auto unnamed = ask({{"verb", "forget-device"}, {"device", 7}});
    ASSERT_TRUE(std::holds_alternative<AgentAnswer>(unnamed));
    EXPECT_TRUE(std::get<AgentAnswer>(unnamed).answer.contains("problem"));
}

// The window is open for as long as the command line keeps its connection,
// and closes with it, however it goes.
TEST_F(DeviceVerbsTest, PairingLastsWhileItsConnectionDoes) {
    {
        // Lives only inside this block: its destruction at the closing brace is the hang-up that
        // the checks after the block wait for.
        auto held = hold({{"verb", "pairing"}});
        ASSERT_TRUE(std::holds_alternative<HeldAnswer>(held));
        EXPECT_EQ(protocol::readPairingAnswer(std::get<HeldAnswer>(held).answer),
                  std::chrono::seconds(600));
        EXPECT_EQ(devices_->opened, 1);
        // Still held a while later.
        EXPECT_FALSE(ControlClient::waitForEnd(std::get<HeldAnswer>(held), 100ms));
        EXPECT_EQ(devices_->closed, 0);
    }
    // The server learns of the hang-up on its own side, some time after the client has gone, so
    // the count is polled rather than read once.
    EXPECT_TRUE(eventually([&] { return devices_->closed == 1; }));
    EXPECT_FALSE(devices_->open);

    // The server going closes it too.
    auto held = hold({{"verb", "pairing"}});
    ASSERT_TRUE(std::holds_alternative<HeldAnswer>(held));
    EXPECT_EQ(devices_->opened, 2);
    // Destroys the server while the client still holds its connection. The client must see the
    // end, and the window must be closed as if the client had left. The fixture's destructor
    // resets the pointer again, which does nothing on an empty one.
    server_.reset();
    EXPECT_TRUE(ControlClient::waitForEnd(std::get<HeldAnswer>(held), kAnswerLimit));
    EXPECT_TRUE(eventually([&] { return devices_->closed == 2; }));
}

// A command line that lets go hears back only once the window is closed, so
// that a device trying right after it is judged without the window.
TEST_F(DeviceVerbsTest, LettingGoIsConfirmedOnceTheWindowIsClosed) {
    for (int round = 1; round <= 3; ++round) {
        auto held = hold({{"verb", "pairing"}});
        ASSERT_TRUE(std::holds_alternative<HeldAnswer>(held));
        EXPECT_TRUE(devices_->open);
        EXPECT_TRUE(ControlClient::letGo(std::get<HeldAnswer>(held), kAnswerLimit));
        // Read directly, without eventually(): letGo() returning true already means that the
        // window was closed. As each round opens and closes once, the count goes 1, 2, 3.
        EXPECT_EQ(devices_->closed, round);
        EXPECT_FALSE(devices_->open);
    }
}

TEST_F(DeviceVerbsTest, AHoldWhoseTimePassesIsEndedByTheAgentOnce) {
    auto held = hold({{"verb", "brief"}});
    ASSERT_TRUE(std::holds_alternative<HeldAnswer>(held));
    EXPECT_EQ(std::get<HeldAnswer>(held).answer, (nlohmann::json{{"held", true}}));
    // The client neither closes nor lets go here, so the end can only come from the 50 ms set for
    // this verb.
    EXPECT_TRUE(ControlClient::waitForEnd(std::get<HeldAnswer>(held), kAnswerLimit));
    EXPECT_TRUE(eventually([&] { return briefReleased_ == 1; }));
    // A plain question to a held verb is answered all the same.
    EXPECT_TRUE(std::holds_alternative<AgentAnswer>(ask({{"verb", "brief"}})));
    // Asking without holding runs the release as well, which brings the count from 1 to 2.
    EXPECT_TRUE(eventually([&] { return briefReleased_ == 2; }));
    server_.reset();
    // Taking the server down must not run either release a second time, which would raise the
    // count above 2.
    EXPECT_EQ(briefReleased_, 2);
}

// Checks the reading functions alone, without a server or a socket. An answer they cannot make
// sense of gives nullopt rather than a partly filled result.
TEST(DeviceProtocol, AnswersOfAnotherShapeAreNotRead) {
    // A complete device as the protocol writes it. The key is 64 hexadecimal digits, two for each
    // of the 32 bytes of an X25519 key.
    const nlohmann::json device = {{"key", std::string(64, '1')},
                                   {"name", "iPhone"},
                                   {"pairedAt", "2025-01-06T08:00:00Z"},
                                   {"lastSeen", "2025-01-06T08:00:00Z"}};
    // In turn: no known member, a number where the list belongs, a device with a one-byte key and
    // nothing else, and a problem that is not text.
    for (const nlohmann::json& answer :
         {nlohmann::json::object(), nlohmann::json{{"devices", 1}},
          nlohmann::json{{"devices", {{{"key", "00"}}}}}, nlohmann::json{{"problem", 1}}}) {
        SCOPED_TRACE(answer.dump());
        EXPECT_EQ(protocol::readDevicesAnswer(answer), std::nullopt);
    }
    // The same shape with a complete device is read, so the refusals above come from the contents
    // and not from the outer form.
    EXPECT_TRUE(protocol::readDevicesAnswer({{"devices", {device}}}));
    for (const nlohmann::json& answer :
         {nlohmann::json::object(), nlohmann::json{{"forgotten", 1}},
          nlohmann::json{{"ambiguous", {1}}}, nlohmann::json{{"unknown", 1}}}) {
        SCOPED_TRACE(answer.dump());
        EXPECT_FALSE(protocol::readForgetDeviceAnswer(answer, "x").has_value());
    }
    EXPECT_TRUE(protocol::readForgetDeviceAnswer({{"forgotten", device}}, "x"));
    // A round trip through writer and reader: 10 minutes go in and 600 seconds come out.
    EXPECT_EQ(protocol::readPairingAnswer(protocol::pairingAnswer(std::chrono::minutes(10))),
              std::chrono::seconds(600));
    // Here the agent did find the device but reports a problem. The reader turns that into a
    // ForgetError too, with its own sentence in front of the agent's text.
    const auto unsaved = protocol::readForgetDeviceAnswer({{"problem", "no se pudo guardar"}}, "x");
    ASSERT_TRUE(unsaved && std::holds_alternative<ForgetError>(*unsaved));
    EXPECT_EQ(std::get<ForgetError>(*unsaved).description(),
              "No se olvidó el dispositivo: no se pudo guardar");
    // Each differs from a good answer in one respect: not open, no duration, a negative duration,
    // or an "open" that is text instead of a boolean.
    for (const nlohmann::json& answer :
         {nlohmann::json{{"open", false}}, nlohmann::json{{"open", true}},
          nlohmann::json{{"open", true}, {"seconds", -1}},
          nlohmann::json{{"open", "yes"}, {"seconds", 1}}}) {
        SCOPED_TRACE(answer.dump());
        EXPECT_EQ(protocol::readPairingAnswer(answer), std::nullopt);
    }
}

}  // namespace
}  // namespace kelomar
