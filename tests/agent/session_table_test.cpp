// SPDX-License-Identifier: Apache-2.0
// Which clients the session table lets in at their message 1, under the
// views of the device list the main context posts it, with the main context
// played by the test: it runs the table's hops when the test says, so that
// a view can come between a device's proof and the main context's handling
// of it.
#include "agent/session_table.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "agent/lan_listener.h"
#include "pipes/framed_tcp_pipe.h"
#include "support/agent/agent_harness.h"
#include "support/agent/fixed_displays.h"
#include "support/environment/temp_folder.h"
#include "support/network/stand_in_vnc.h"
#include "support/network/test_client.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;

// A main context whose tasks run on the test's thread, when it asks.
class HeldMainQueue : public MainQueue {
  public:
    void post(Task task) override {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    }
    void postAfter(std::chrono::milliseconds, Task task) override { post(std::move(task)); }

    // Runs the tasks as they come until `done` holds; false after ten
    // seconds without.
    template <typename Done>
    bool runUntil(Done done) {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!posted_.wait_until(lock, giveUp, [this] { return !tasks_.empty(); })) {
                return false;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> tasks_;
};

struct TableReport {
    X25519PublicKey key;
    std::uint64_t revision;
    std::uint64_t report;
};

class SessionTableTest : public testing::Test {
  protected:
    SessionTableTest()
        : preferences_(folder_.path() / "preferences.json"),
          table_(SessionTable::create(main_, work_.get_executor(), preferences_,
                                      std::make_shared<test::FixedDisplays>(),
                                      test::fastTiming().session, 4,
                                      {.listed = [](const ActiveSession&) {},
                                       .unlisted = [](const std::string&, SessionEnd) {},
                                       .refused = [this] { ++refused_; },
                                       .paired =
                                           [this](const X25519PublicKey& key, const std::string&,
                                                  std::uint64_t revision, std::uint64_t report) {
                                               reports_.push_back({key, revision, report});
                                           }})),
          listener_(
              std::get<std::shared_ptr<LanListener>>(LanListener::open(work_.get_executor()))),
          pairing_{.hostId = std::string(32, '0'),
                   .hostPublicKey = Bytes(keys_.staticKey.publicKey().begin(),
                                          keys_.staticKey.publicKey().end()),
                   .psk = SecretBytes::copyOf(keys_.psk)} {
        asio::post(work_, [this] {
            listener_->start(
                [this](tcp::socket socket) {
                    table_->add(std::make_shared<FramedTCPPipe>(std::move(socket)), Route::lan,
                                "127.0.0.1", keys_, vnc_.port());
                },
                [] {});
        });
        thread_ = std::thread([this] { work_.run(); });
    }

    ~SessionTableTest() override {
        asio::post(work_, [this] {
            listener_->cancel();
            table_->endAll();
        });
        guard_.reset();
        thread_.join();
    }

    // As the device registry posts it.
    void post(DeviceAdmissionView view) {
        asio::post(work_, [this, view = std::move(view)]() mutable {
            table_->setDeviceAdmission(std::move(view));
        });
    }
    void endDevice(const X25519PublicKey& key) {
        asio::post(work_, [this, key] { table_->endDevice(key); });
    }

    // Device `number`'s message 1 answered, or refused: the agent closed the
    // connection instead. Any other failure is the test's, and thrown on.
    std::unique_ptr<test::TestClient> answered(std::uint8_t number) {
        auto client = std::make_unique<test::TestClient>(listener_->port(), pairing_,
                                                         test::deviceKey(number));
        try {
            client->handshake("{}");
        } catch (const boost::system::system_error& error) {
            if (error.code() != asio::error::eof && error.code() != asio::error::connection_reset) {
                throw;
            }
            return nullptr;
        }
        return client;
    }
    // Device `number` let in, proven, and its report come to the main
    // context (not handled there yet: the test plays the registry).
    std::unique_ptr<test::TestClient> proven(std::uint8_t number) {
        std::unique_ptr<test::TestClient> client = answered(number);
        EXPECT_TRUE(client);
        if (client) {
            proveAndReport(*client);
        }
        return client;
    }
    void proveAndReport(test::TestClient& client) {
        const std::size_t before = reports_.size();
        client.prove();
        EXPECT_TRUE(main_.runUntil([&] { return reports_.size() > before; }));
    }

    static X25519PublicKey key(std::uint8_t number) { return test::deviceKey(number).publicKey(); }

    test::TempFolder folder_;
    Preferences preferences_;
    test::StandInVNC vnc_{test::StandInVNC::greetAndHold()};
    HeldMainQueue main_;
    asio::io_context work_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{work_.get_executor()};
    const SessionTable::Keys keys_{X25519PrivateKey::generate(), SecretBytes::copyOf(Bytes(32, 7))};
    std::vector<TableReport> reports_;
    int refused_ = 0;
    std::shared_ptr<SessionTable> table_;
    std::shared_ptr<LanListener> listener_;
    PairingInfo pairing_;
    std::thread thread_;
};

// Views made before the main context stored the first device still wait
// for one; the table does not take a second stranger by them, until the
// main context says how the first one's report went.
TEST_F(SessionTableTest, ViewsMadeBeforeTheFirstDeviceWasStoredLetNoSecondStrangerIn) {
    post({.list = DeviceListState::firstDevice, .revision = 1});
    std::unique_ptr<test::TestClient> first = answered(1);
    ASSERT_TRUE(first);
    // The pairing window opened and closed while the first device proved.
    post({.list = DeviceListState::firstDevice, .revision = 2});
    proveAndReport(*first);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].key, key(1));
    EXPECT_EQ(reports_[0].revision, 1u);
    EXPECT_EQ(reports_[0].report, 1u);
    post({.list = DeviceListState::firstDevice, .revision = 3});

    EXPECT_FALSE(answered(2));
    EXPECT_TRUE(main_.runUntil([&] { return refused_ == 1; }));
    EXPECT_TRUE(answered(1));  // the first device itself is let in again

    // The report handled: the list as stored decides again.
    post({.known = {key(1)}, .list = DeviceListState::paired, .revision = 4, .reportsHandled = 1});
    EXPECT_FALSE(answered(2));
    EXPECT_TRUE(answered(1));
    // The first device could not be stored: the list still waits for one.
    post({.list = DeviceListState::firstDevice, .revision = 5, .reportsHandled = 1});
    EXPECT_TRUE(proven(2));
    EXPECT_EQ(reports_.back().report, 2u);
    post({.list = DeviceListState::firstDevice, .revision = 6, .reportsHandled = 1});
    EXPECT_FALSE(answered(3));
}

// A device forgotten while its report was on its way is not let back in by
// that report.
TEST_F(SessionTableTest, AForgottenDevicesUnhandledReportNoLongerCounts) {
    post({.known = {key(1)}, .list = DeviceListState::paired, .revision = 1});
    std::unique_ptr<test::TestClient> device = proven(1);
    post({.list = DeviceListState::paired, .revision = 2});
    endDevice(key(1));
    EXPECT_FALSE(answered(1));
}

}  // namespace
}  // namespace kelomar
