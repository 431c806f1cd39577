#include "agent/agent_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/default_relay.h"
#include "platform/temp_folder.h"

namespace kelomar {
namespace {

class AgentSettingsTest : public ::testing::Test {
  protected:
    test::TempFolder folder;
    Preferences preferences{folder.path() / "preferences.json"};
};

TEST_F(AgentSettingsTest, VNCPortFallsBackTo5900OutsideTheValidRange) {
    EXPECT_EQ(vncPortSetting(preferences), 5900);  // absent
    const std::pair<nlohmann::json, int> cases[] = {
        {0, 5900},      {-1, 5900},   {70000, 5900}, {"5901", 5900},
        {5901.5, 5900}, {5901, 5901}, {1, 1},        {65535, 65535},
    };
    for (const auto& [stored, port] : cases) {
        ASSERT_TRUE(preferences.set(Preferences::kVNCPort, stored));
        EXPECT_EQ(vncPortSetting(preferences), port) << stored;
    }
}

TEST_F(AgentSettingsTest, RemoteAccessIsOnUnlessAStoredBooleanSaysOtherwise) {
    EXPECT_TRUE(remoteAccessSetting(preferences));
    const std::pair<nlohmann::json, bool> cases[] = {
        {"false", true}, {0, true}, {false, false}, {true, true}};
    for (const auto& [stored, enabled] : cases) {
        ASSERT_TRUE(preferences.set(Preferences::kRemoteAccessEnabled, stored));
        EXPECT_EQ(remoteAccessSetting(preferences), enabled) << stored;
    }
}

TEST_F(AgentSettingsTest, RelayURLIsTheStoredTextOrTheProductRelay) {
    EXPECT_EQ(relayURLSetting(preferences), kDefaultRelayURL);
    preferences.set(Preferences::kRelayURL, 42);
    EXPECT_EQ(relayURLSetting(preferences), kDefaultRelayURL);
    preferences.set(Preferences::kRelayURL, "wss://relay.example.com");
    EXPECT_EQ(relayURLSetting(preferences), "wss://relay.example.com");
}

TEST_F(AgentSettingsTest, PreferencesKeepOtherKeysAndSurviveAHandEditedFile) {
    preferences.set(Preferences::kVNCPort, 5901);
    preferences.set(Preferences::kHasPairedDevice, true);
    EXPECT_EQ(preferences.value(Preferences::kVNCPort), 5901);
    EXPECT_EQ(preferences.value(Preferences::kHasPairedDevice), true);
    std::ofstream(folder.path() / "preferences.json") << "{ not json";
    EXPECT_EQ(preferences.value(Preferences::kVNCPort), std::nullopt);
    EXPECT_EQ(vncPortSetting(preferences), 5900);
}

}  // namespace
}  // namespace kelomar
