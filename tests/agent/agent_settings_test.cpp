// SPDX-License-Identifier: Apache-2.0
#include "agent/agent_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/default_relay.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

// Checks how the agent's settings are read from a JSON preferences file in a temporary folder, and
// what becomes of them when that file is missing, valid, wrong or unparsable. Each test puts a
// file in place, by hand or through `Preferences::set`, then asks the setting functions what they
// make of it. One `Preferences` object serves a whole test while the file changes beneath it, so
// the expectations hold only if it notices contents written after its construction.
class AgentSettingsTest : public ::testing::Test {
  protected:
    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // the next read. Opening it also truncates whatever an earlier case left.
    void write(const nlohmann::json& object) { std::ofstream(file()) << object.dump(2); }
    std::string contents() const {
        std::ifstream stream(file());
        return {std::istreambuf_iterator<char>(stream), {}};
    }
    std::filesystem::path file() const { return folder.path() / "preferences.json"; }

    // Must stay declared before `preferences`, whose initializer calls `file()` and so needs the
    // folder to exist already.
    test::TempFolder folder;
    Preferences preferences{file()};
};

// An absent file is not an unusable one: here the port falls back to 5900, whereas a broken file
// yields no port at all.
TEST_F(AgentSettingsTest, WithoutAFileEachSettingIsTheProductsDefault) {
    EXPECT_EQ(vncPortSetting(preferences), 5900);
    EXPECT_TRUE(remoteAccessSetting(preferences));
    EXPECT_TRUE(onlyPairedDevicesSetting(preferences));
    EXPECT_EQ(relayURLSetting(preferences), kDefaultRelayURL);
}

TEST_F(AgentSettingsTest, StoredValuesOfTheRightKindAreUsed) {
    write({{"relayURL", "wss://relay.example.com"},
           {"remoteAccessEnabled", false},
           {"vncPort", 5901},
           {"hasPairedDevice", true},
           {"printPairing", false},
           {"onlyPairedDevices", false},
           {"someoneElsesKey", "false"}});  // unknown keys are ignored
    EXPECT_EQ(preferences.problem(), std::nullopt);
    EXPECT_EQ(relayURLSetting(preferences), "wss://relay.example.com");
    EXPECT_FALSE(remoteAccessSetting(preferences));
    EXPECT_FALSE(onlyPairedDevicesSetting(preferences));
    // 1 and 65535 are the ends of the accepted range; 0 and 65536 are among the refused values
    // below.
    for (const int port : {1, 5901, 65535}) {
        ASSERT_TRUE(preferences.set(Preferences::kVNCPort, port));
        EXPECT_EQ(vncPortSetting(preferences), port);
    }
}

// A value of the wrong kind is not read as some other setting: the file is
// reported with the key, remote access stays off, no VNC port is guessed,
// and nothing the agent stores rewrites the file.
TEST_F(AgentSettingsTest, AKnownKeyHoldingAWrongValueMakesTheFileUnusable) {
    using nlohmann::json;
    const std::vector<json> notBooleans = {"false",       0, 1, "off", nullptr, json::array(),
                                           json::object()};
    const struct {
        std::string_view key;
        std::vector<json> wrong;
        std::string rule;
    } cases[] = {
        {Preferences::kRemoteAccessEnabled, notBooleans, "debe ser true o false"},
        {Preferences::kHasPairedDevice, notBooleans, "debe ser true o false"},
        {Preferences::kPrintPairing, notBooleans, "debe ser true o false"},
        {Preferences::kOnlyPairedDevices, notBooleans, "debe ser true o false"},
        {Preferences::kRelayURL,
         {42, nullptr, false, json::array({"wss://r.test"})},
         "debe ser un texto entre comillas"},
        {Preferences::kVNCPort,
         {0, -1, 65536, 70000, "5901", 5901.5, nullptr, true},
         "debe ser un número entero de 1 a 65535"},
    };
    for (const auto& c : cases) {
        for (const json& value : c.wrong) {
            SCOPED_TRACE(std::string(c.key) + ": " + value.dump());
            // Starts from valid values and spoils one key. With `printPairing` set to "off", the
            // file still says port 5901 and remote access true, yet the checks below expect no
            // port and no access: one bad key disables the rest.
            json stored = {{"vncPort", 5901}, {"remoteAccessEnabled", true}};
            stored[std::string(c.key)] = value;
            write(stored);
            const std::string text = contents();

            const std::optional<PreferencesProblem> problem = preferences.problem();
            ASSERT_TRUE(problem.has_value());
            EXPECT_EQ(problem->file, file());
            EXPECT_EQ(problem->key, std::string(c.key));
            EXPECT_FALSE(remoteAccessSetting(preferences));
            EXPECT_TRUE(onlyPairedDevicesSetting(preferences));
            EXPECT_EQ(vncPortSetting(preferences), std::nullopt);
            EXPECT_EQ(preferencesProblemText(*problem),
                      "No se puede usar " + file().string() + ": \"" + std::string(c.key) + "\" " +
                          c.rule + ". El acceso remoto queda desactivado hasta que se corrija.");

            // Refused even when `hasPairedDevice` is itself the spoiled key, though storing true
            // would have replaced the bad value.
            EXPECT_FALSE(preferences.set(Preferences::kHasPairedDevice, true));
            EXPECT_EQ(contents(), text);
        }
    }
}

TEST_F(AgentSettingsTest, PreferencesKeepOtherKeysAndSurviveAHandEditedFile) {
    preferences.set(Preferences::kVNCPort, 5901);
    // This second store must leave the port from the first in place, which the next check
    // confirms.
    preferences.set(Preferences::kHasPairedDevice, true);
    EXPECT_EQ(preferences.value(Preferences::kVNCPort), 5901);
    EXPECT_EQ(preferences.value(Preferences::kHasPairedDevice), true);
    std::ofstream(folder.path() / "preferences.json") << "{ not json";
    EXPECT_EQ(preferences.value(Preferences::kVNCPort), std::nullopt);
    // The port the broken file means is unknown: no guess takes its place.
    EXPECT_EQ(vncPortSetting(preferences), std::nullopt);
}

}  // namespace
}  // namespace kelomar
