// SPDX-License-Identifier: Apache-2.0
// Which clients whose message 1 opened are let in, by what the list of
// paired devices knows, and the pairing window that lets new ones pair.
#include "agent/device_admission.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "agent/pairing_window.h"
#include "support/environment/scoped_environment.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using List = DeviceListState;
using Admission = DeviceAdmission;

TEST(DeviceAdmission, OnlyKnownDevicesOrAnOpenWindowLetADeviceIn) {
    struct Case {
        bool known;
        List list;
        bool pairingOpen;
        bool onlyPaired;
        Admission expected;
    };
    const Case cases[] = {
        // A paired list: known devices, or new ones while the code shows.
        {true, List::paired, false, true, Admission::admitAndRecord},
        {false, List::paired, false, true, Admission::refuse},
        {false, List::paired, true, true, Admission::admitAndRecord},
        // The setting off lets anyone holding the link in, and lists them.
        {false, List::paired, false, false, Admission::admitAndRecord},
        // A new identity takes its first device; an old installation learns
        // its devices, until the owner looks.
        {false, List::firstDevice, false, true, Admission::admitAndRecord},
        {false, List::learning, false, true, Admission::admitAndRecord},
        {true, List::learning, false, true, Admission::admitAndRecord},
        // A list that cannot be read knows nobody: only the window lets
        // anyone in, whatever the setting, and nothing is listed.
        {false, List::broken, false, true, Admission::refuse},
        {false, List::broken, false, false, Admission::refuse},
        {true, List::broken, false, true, Admission::refuse},
        {false, List::broken, true, true, Admission::admit},
        {false, List::broken, true, false, Admission::admit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "known " << c.known << ", list " << static_cast<int>(c.list) << ", window "
                     << c.pairingOpen << ", only paired " << c.onlyPaired);
        EXPECT_EQ(decideDeviceAdmission({c.known, c.list, c.pairingOpen, c.onlyPaired}),
                  c.expected);
    }
}

TEST(DeviceAdmission, TheWorkQueuesViewDecidesAtTheTimeOfMessageOne) {
    X25519PublicKey known{};
    known.fill(1);
    X25519PublicKey stranger{};
    stranger.fill(2);
    const auto start = std::chrono::steady_clock::time_point() + 1h;

    EXPECT_EQ(DeviceAdmissionView{}.decide(stranger, start), Admission::refuse);
    DeviceAdmissionView view{.known = {known}, .list = List::paired};
    EXPECT_EQ(view.decide(known, start), Admission::admitAndRecord);
    EXPECT_EQ(view.decide(stranger, start), Admission::refuse);
    view.pairingUntil = start + 10min;
    EXPECT_EQ(view.decide(stranger, start + 10min - 1ms), Admission::admitAndRecord);
    EXPECT_EQ(view.decide(stranger, start + 10min), Admission::refuse);
    // Keys a broken list still held are not trusted.
    view.list = List::broken;
    EXPECT_EQ(view.decide(known, start + 10min), Admission::refuse);
}

// The first device to prove its session closes a new identity's list to
// the next stranger at once, on the work queue, before the list is stored;
// a learning list goes on learning.
TEST(DeviceAdmission, AProvenDeviceCountsAtOnceInTheWorkQueuesView) {
    X25519PublicKey first{};
    first.fill(1);
    X25519PublicKey second{};
    second.fill(2);
    const auto now = std::chrono::steady_clock::time_point() + 1h;
    for (const List list : {List::firstDevice, List::learning, List::broken}) {
        SCOPED_TRACE(static_cast<int>(list));
        DeviceAdmissionView view{.list = list};
        view.proven(first);
        const bool usable = list != List::broken;
        EXPECT_EQ(view.decide(first, now), usable ? Admission::admitAndRecord : Admission::refuse);
        EXPECT_EQ(view.decide(second, now),
                  list == List::learning ? Admission::admitAndRecord : Admission::refuse);
    }
}

class PairingWindowTest : public testing::Test {
  protected:
    PairingWindow::Clock::time_point now_ = PairingWindow::Clock::time_point() + 1h;
    PairingWindow window_{[this] { return now_; }};
};

TEST_F(PairingWindowTest, IsOpenWhileAHolderShowsTheCodeForAtMostTenMinutes) {
    EXPECT_FALSE(window_.isOpen());
    const PairingWindow::Id panel = window_.open();
    EXPECT_EQ(window_.closesAt(), now_ + 10min);
    now_ += 4min;
    const PairingWindow::Id command = window_.open();
    EXPECT_EQ(window_.closesAt(), now_ + 10min);
    // One holder closing leaves the other's opening.
    window_.close(command);
    EXPECT_EQ(window_.closesAt(), now_ + 6min);
    now_ += 6min - 1ms;
    EXPECT_TRUE(window_.isOpen());
    // However long the panel stays, its opening ends after ten minutes.
    now_ += 1ms;
    EXPECT_FALSE(window_.isOpen());
    window_.close(panel);
    window_.close(panel);
    EXPECT_FALSE(window_.isOpen());
    // Showing the code again opens it again.
    const PairingWindow::Id again = window_.open();
    EXPECT_NE(again, panel);
    EXPECT_TRUE(window_.isOpen());
    window_.close(again);
    EXPECT_FALSE(window_.isOpen());
}

TEST(DeviceAdmission, TheRefusalLineTellsWhenTheLatestWas) {
    {
        test::ScopedEnvironment utc("TZ", "UTC");
        ::tzset();
        const auto at = std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) + 14h + 5min + 9s;
        EXPECT_EQ(refusedDeviceText(at, at + 2h),
                  "Se rechazó un dispositivo no emparejado (14:05)");
        EXPECT_EQ(refusedDeviceText(at, at + 12h),
                  "Se rechazó un dispositivo no emparejado (2025-03-04 14:05)");
    }
    ::tzset();
}

}  // namespace
}  // namespace kelomar
