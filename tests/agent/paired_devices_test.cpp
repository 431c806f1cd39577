// SPDX-License-Identifier: Apache-2.0
// The list of paired devices: its file's format against hostile text, the
// file on disk under the identity's folder rules, and the changes the agent
// makes to it.
#include "agent/paired_devices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <variant>

#include "support/environment/file_facts.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using namespace std::chrono_literals;

// Checks the list of paired devices at three levels: its JSON text, its file on disk, and the
// changes made through PairedDevices. The helpers build matching values, so that entry() is the
// text of device(1, "iPhone de Ana") and listOf() wraps entries into a whole file. The fixture
// gives each test a fresh temporary folder; tests plant a file there or let the code create it,
// make changes, and often open a second PairedDevices on the same folder to see what was really
// stored. The reasons are compared as the Spanish text users see.
constexpr std::string_view kKeyA =
    "0101010101010101010101010101010101010101010101010101010101010101";

// A key of 32 equal bytes: keyOf(1) is the key that kKeyA spells in hex, "01" 32 times.
X25519PublicKey keyOf(std::uint8_t fill) {
    X25519PublicKey key{};
    key.fill(fill);
    return key;
}

// 2025-01-06 at 08:00 UTC, the same moment as the "pairedAt" text in entry().
constexpr sys_seconds kMonday = sys_days(std::chrono::year(2025) / 1 / 6) + 8h;

// Last seen one hour after pairing, so with kMonday it is 09:00, as in entry(). Having two
// different times shows up a mix-up of the two members.
PairedDevice device(std::uint8_t fill, std::string name, sys_seconds at = kMonday) {
    return {keyOf(fill), std::move(name), at, at + 1h};
}

void writeFile(const fs::path& path, std::string_view text, fs::perms mode = fs::perms(0600)) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode is set. The mode is set explicitly because the umask would otherwise decide it.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

using test::modeOf;

// One device entry as the file holds it, `member` replaced by `value`
// (raw JSON text) unless empty.
std::string entry(std::string_view member = {}, std::string_view value = {}) {
    // Values are raw JSON, quotes included, so a case can change the type as well as the content:
    // entry("key", "1") gives a number where a string belongs.
    const std::pair<std::string_view, std::string> members[] = {
        {"key", "\"" + std::string(kKeyA) + "\""},
        {"name", "\"iPhone de Ana\""},
        {"pairedAt", "\"2025-01-06T08:00:00Z\""},
        {"lastSeen", "\"2025-01-06T09:00:00Z\""},
    };
    std::string text = "{";
    for (const auto& [name, fallback] : members) {
        // The text starts as "{", of size 1, so the first member gets no comma and the later ones
        // do. An empty `member` matches no name and leaves the four defaults.
        text += (text.size() > 1 ? "," : "") + ("\"" + std::string(name) + "\":") +
                (name == member ? std::string(value) : fallback);
    }
    return text + "}";
}

// `mode` is raw JSON too, and an empty `devices` gives an empty list.
std::string listOf(std::string_view devices, std::string_view mode = "\"paired\"") {
    return "{\"version\":1,\"mode\":" + std::string(mode) + ",\"devices\":[" +
           std::string(devices) + "]}";
}

TEST(DeviceListText, WhatIsWrittenReadsBackTheSame) {
    // Holds what could get lost in the text: a mode other than paired, letters outside ASCII,
    // quotes that need escaping, and two devices that share a name but not a key.
    const DeviceList list{
        DeviceListMode::learning,
        {device(1, "iPhone de Ana"), device(2, "iPad «salón» \"2\""),
         device(3, "iPad «salón» \"2\"", sys_days(std::chrono::year(1999) / 12 / 31))}};
    const std::string text = deviceListText(list);
    const auto back = readDeviceList(text);
    // The message after << is evaluated only on failure, when the variant holds the reason;
    // otherwise this std::get would throw.
    ASSERT_TRUE(std::holds_alternative<DeviceList>(back)) << std::get<std::string>(back);
    EXPECT_EQ(std::get<DeviceList>(back), list);
    // Reading back alone would not notice a changed spelling that both sides share, so the written
    // form is pinned here, with its space after the colon. The texts built by listOf() have no
    // such space and must be read as well.
    EXPECT_NE(text.find("\"key\": \"" + std::string(kKeyA) + "\""), std::string::npos);
    EXPECT_NE(text.find("\"pairedAt\": \"2025-01-06T08:00:00Z\""), std::string::npos);
    EXPECT_NE(text.find("\"lastSeen\": \"2025-01-06T09:00:00Z\""), std::string::npos);
    EXPECT_EQ(readDeviceList(listOf(entry())),
              (std::variant<DeviceList, std::string>(DeviceList{
                  DeviceListMode::paired, {{keyOf(1), "iPhone de Ana", kMonday, kMonday + 1h}}})));
}

// A hand-edited or planted file is no list, and says where it went wrong.
TEST(DeviceListText, HostileTextIsNoListAndSaysWhy) {
    // One character over the limit of 64.
    const std::string longName = "\"" + std::string(65, 'a') + "\"";
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    // Devices are counted from 1 in the reasons, not from 0.
    const std::string inFirst = "en su dispositivo 1: ";
    const std::string badKey =
        inFirst + "«key» debe ser su clave, 64 cifras hexadecimales en minúscula";
    const std::string badName =
        inFirst + "«name» debe ser un texto de 1 a 64 caracteres que se puedan mostrar";
    const std::string badTime = " debe ser una fecha UTC como 2025-01-31T08:00:00Z";
    // Each text is meant to break one rule and keep the others, so the reason shows which check
    // caught it. For example, 64 times "g" has the right length but is not hex, and 2025-02-30 has
    // the right shape but is no day of the calendar.
    const Case cases[] = {
        {"not JSON", "{\"version\":1,", "no es JSON válido: "},
        {"not an object", "[1]", "no es un objeto JSON"},
        {"no version", "{\"mode\":\"paired\",\"devices\":[]}", "debe tener «version»: 1"},
        {"another version", "{\"version\":2,\"mode\":\"paired\",\"devices\":[]}",
         "debe tener «version»: 1"},
        {"version as text", "{\"version\":\"1\",\"mode\":\"paired\",\"devices\":[]}",
         "debe tener «version»: 1"},
        {"unknown mode", listOf("", "\"open\""),
         "debe tener «mode»: «paired», «firstDevice» o «learning»"},
        {"devices not a list", "{\"version\":1,\"mode\":\"paired\",\"devices\":{}}",
         "debe tener «devices»: una lista de dispositivos"},
        {"a device not an object", listOf("\"iPhone\""), inFirst + "debe ser un objeto"},
        {"key missing",
         listOf("{\"name\":\"a\",\"pairedAt\":\"2025-01-06T08:00:00Z\","
                "\"lastSeen\":\"2025-01-06T08:00:00Z\"}"),
         badKey},
        {"key short", listOf(entry("key", "\"0101\"")), badKey},
        {"key long", listOf(entry("key", "\"" + std::string(kKeyA) + "01\"")), badKey},
        {"key upper case", listOf(entry("key", "\"" + std::string(64, 'A') + "\"")), badKey},
        {"key not hex", listOf(entry("key", "\"" + std::string(64, 'g') + "\"")), badKey},
        {"key a number", listOf(entry("key", "1")), badKey},
        {"name empty", listOf(entry("name", "\"\"")), badName},
        {"name a number", listOf(entry("name", "7")), badName},
        {"name over 64 characters", listOf(entry("name", longName)), badName},
        {"name with a control", listOf(entry("name", "\"a\\u001b[2Jb\"")), badName},
        {"name with an override", listOf(entry("name", "\"a\\u202eb\"")), badName},
        {"time without zone", listOf(entry("pairedAt", "\"2025-01-06T08:00:00\"")),
         inFirst + "«pairedAt»" + badTime},
        {"time out of range", listOf(entry("pairedAt", "\"2025-02-30T08:00:00Z\"")),
         inFirst + "«pairedAt»" + badTime},
        {"time in seconds", listOf(entry("lastSeen", "1736150400")),
         inFirst + "«lastSeen»" + badTime},
        {"time with more after it", listOf(entry("lastSeen", "\"2025-01-06T08:00:00Z \"")),
         inFirst + "«lastSeen»" + badTime},
        {"two devices with one key", listOf(entry() + "," + entry("name", "\"otro\"")),
         "en su dispositivo 2: tiene la clave del dispositivo 1"},
        {"a member twice",
         listOf("{\"key\":\"" + std::string(kKeyA) +
                "\",\"name\":\"a\",\"name\":\"b\","
                "\"pairedAt\":\"2025-01-06T08:00:00Z\",\"lastSeen\":\"2025-01-06T08:00:00Z\"}"),
         "tiene «name» dos veces en un objeto"},
        {"version twice", "{\"version\":1,\"version\":1,\"mode\":\"paired\",\"devices\":[]}",
         "tiene «version» dos veces en un objeto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readDeviceList(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        // Only the start is compared, because the reason for invalid JSON goes on with details
        // after its colon.
        EXPECT_TRUE(std::get<std::string>(read).starts_with(c.reason))
            << std::get<std::string>(read);
    }
    // The same member in different objects is no repeat; other members are ignored.
    EXPECT_TRUE(std::holds_alternative<DeviceList>(readDeviceList(
        "{\"version\":1,\"mode\":\"paired\",\"note\":{\"key\":1},\"devices\":[" + entry() + "]}")));
}

// The hash is taken over the 32 raw bytes of the key, not over its hex text. Twelve digits are the
// first 6 bytes of it.
TEST(PairedDevice, ItsIdIsTwelveHexDigitsOfTheKeysHash) {
    // SHA-256 of 32 bytes 0x01: 72cd6e8422c407fb6d098690f1130b7d...
    EXPECT_EQ(deviceIdOf(keyOf(1)), "72cd6e8422c4");
    EXPECT_NE(deviceIdOf(keyOf(2)), deviceIdOf(keyOf(1)));
}

class PairedDevicesTest : public testing::Test {
  protected:
    // The folder does not exist when a test starts, so a test can see what happens without it;
    // makeFolder() creates it where a file has to be planted.
    fs::path folder() const { return temp_.path() / "data"; }
    fs::path file() const { return folder() / PairedDevicesFile::kFileName; }
    void makeFolder() const {
        fs::create_directories(folder());
        // Set explicitly, since a folder that others may write to is itself a reason to refuse the
        // list and would hide the one under test.
        fs::permissions(folder(), fs::perms(0700));
    }

    test::TempFolder temp_;
};

TEST_F(PairedDevicesTest, TheFileIsPrivateAndEachChangeIsStored) {
    PairedDevicesFile onDisk(folder());
    // No folder and no file is the answer NoDeviceList, not a problem.
    EXPECT_TRUE(std::holds_alternative<NoDeviceList>(onDisk.read()));
    const DeviceList list{DeviceListMode::paired, {device(1, "iPhone")}};
    // An empty optional means success. Nothing has called makeFolder(), so replace() has to create
    // the folder too, with the mode checked below.
    ASSERT_EQ(onDisk.replace(list), std::nullopt);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(test::contentsOf(file()), deviceListText(list));
    EXPECT_EQ(onDisk.read(), (std::variant<DeviceList, NoDeviceList, PairedDevicesProblem>(list)));
}

// A file that is not used is named with the reason, is never written over,
// and lists nobody.
TEST_F(PairedDevicesTest, AFileThatIsNotUsedIsNamedAndNeverOverwritten) {
    const fs::path elsewhere = temp_.path() / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> plant;
        fs::path at;  // what the problem names
        std::string reason;
    };
    // Each case spoils one thing around an otherwise usable list. The oversized file is a valid
    // list followed by 65536 spaces, which JSON permits, so its size alone is at fault. The last
    // case changes the folder's owner and needs the privilege to do so; the group value -1 leaves
    // the group as it is.
    const Case cases[] = {
        {"not a list", [&] { writeFile(file(), "{\"version\":1}"); }, file(),
         "debe tener «mode»: «paired», «firstDevice» o «learning»"},
        {"over 64 KiB", [&] { writeFile(file(), listOf(entry()) + std::string(64 * 1024, ' ')); },
         file(), "mide más de 64 KiB"},
        {"readable by others", [&] { writeFile(file(), listOf(entry()), fs::perms(0644)); }, file(),
         "otros usuarios pueden leerlo o escribir en él"},
        {"a symbolic link",
         [&] {
             // The target is a valid, private list, so the link itself is the reason for the
             // refusal.
             writeFile(elsewhere, listOf(entry()));
             fs::create_symlink(elsewhere, file());
         },
         file(), "es un enlace simbólico"},
        {"a folder others may write",
         [&] {
             // The file keeps mode 0600; the problem has to name the folder, not the file.
             writeFile(file(), listOf(entry()));
             fs::permissions(folder(), fs::perms(0777));
         },
         folder(), "otros usuarios pueden escribir en ella"},
        {"another user's folder, even empty",
         [&] { ASSERT_EQ(::chown(folder().c_str(), 65534, static_cast<gid_t>(-1)), 0); }, folder(),
         "es de otro usuario"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the folder also drops the mode, owner or link that the case before gave it.
        // `elsewhere` lies outside the folder and needs its own removal.
        fs::remove_all(folder());
        fs::remove(elsewhere);
        makeFolder();
        c.plant();
        // exists() and the reading follow a link, so in that case this is the target's text, and
        // the check below covers the target too.
        const std::string before = fs::exists(file()) ? test::contentsOf(file()) : "";

        // `true` stands for an installation with devices paired before the list. An unusable file
        // still gives the state broken, not learning.
        PairedDevices devices(PairedDevicesFile(folder()), true);
        ASSERT_TRUE(devices.problem().has_value());
        EXPECT_EQ(*devices.problem(), (PairedDevicesProblem{c.at, c.reason}));
        EXPECT_EQ(devices.state(), DeviceListState::broken);
        EXPECT_EQ(devices.problem()->description(),
                  "No se usa la lista de dispositivos emparejados: " + c.at.string() + " " +
                      c.reason + ".");
        EXPECT_FALSE(devices.knows(keyOf(1)));
        // Each change hands back the same problem and has no effect. A caller must therefore look
        // at the result, since a returned problem means that nothing was stored.
        EXPECT_EQ(devices.recordSession(keyOf(1), "iPhone", kMonday), devices.problem());
        EXPECT_EQ(devices.endLearning(), devices.problem());
        EXPECT_EQ(devices.clear(), devices.problem());
        const auto forgotten = devices.forget("iPhone de Ana");
        ASSERT_TRUE(std::holds_alternative<ForgetError>(forgotten));
        // The planted entries use this very name, yet the error is unsaved and not none: a list
        // that is not used cannot tell who is on it.
        EXPECT_EQ(std::get<ForgetError>(forgotten).kind, ForgetError::Kind::unsaved);
        EXPECT_EQ(fs::exists(file()) ? test::contentsOf(file()) : "", before);
        // A hidden name with the same ending would be a write that was started and left behind.
        EXPECT_FALSE(fs::exists(folder() / ("." + std::string(PairedDevicesFile::kFileName))));
    }
}

TEST_F(PairedDevicesTest, AMendedFileIsUsedAtTheNextChange) {
    makeFolder();
    writeFile(file(), "{");
    PairedDevices devices(PairedDevicesFile(folder()), true);
    ASSERT_TRUE(devices.problem().has_value());
    // The file is mended behind the back of a PairedDevices that has already found it broken.
    writeFile(file(), listOf(entry()));
    // The change has to read the file again before adding to it: device 1 comes from the mended
    // file and device 2 from this call. Writing the list held in memory would lose device 1.
    EXPECT_EQ(devices.recordSession(keyOf(2), "iPad", kMonday), std::nullopt);
    EXPECT_EQ(devices.problem(), std::nullopt);
    EXPECT_TRUE(devices.knows(keyOf(1)));
    EXPECT_TRUE(devices.knows(keyOf(2)));
}

// A missing file is a list not stored yet; what it lets in depends on
// whether devices paired before the list existed.
TEST_F(PairedDevicesTest, AMissingListIsFirstDeviceOrLearningUntilItChanges) {
    {
        SCOPED_TRACE("a fresh installation");
        // `false` means that no devices were paired before the list existed, so the first session
        // may pair.
        PairedDevices devices(PairedDevicesFile(folder()), false);
        EXPECT_EQ(devices.list(), (DeviceList{DeviceListMode::firstDevice, {}}));
        EXPECT_EQ(devices.state(), DeviceListState::firstDevice);
        EXPECT_EQ(devices.endLearning(), std::nullopt);  // nothing learned: nothing to store
        EXPECT_FALSE(fs::exists(file()));
        // The first session ends firstDevice mode: the list becomes paired, and the time given is
        // both the pairing and the last sighting.
        EXPECT_EQ(devices.recordSession(keyOf(1), "iPhone", kMonday), std::nullopt);
        EXPECT_EQ(devices.list(),
                  (DeviceList{DeviceListMode::paired, {{keyOf(1), "iPhone", kMonday, kMonday}}}));
        EXPECT_EQ(devices.state(), DeviceListState::paired);
    }
    fs::remove_all(folder());
    {
        SCOPED_TRACE("an installation from before the list");
        PairedDevices devices(PairedDevicesFile(folder()), true);
        EXPECT_EQ(devices.state(), DeviceListState::learning);
        ASSERT_EQ(devices.recordSession(keyOf(1), "iPhone", kMonday), std::nullopt);
        // In learning mode a second device is listed as well, where a paired list would be closed
        // to new ones without a pairing window.
        ASSERT_EQ(devices.recordSession(keyOf(2), "iPad", kMonday), std::nullopt);
        // Learning lasts across restarts, until the owner sees the code or the list.
        EXPECT_EQ(PairedDevices(PairedDevicesFile(folder()), false).list().mode,
                  DeviceListMode::learning);
        EXPECT_EQ(devices.endLearning(), std::nullopt);
        // The flag given here is the opposite of what the file says, as it was above: it counts
        // only while no file exists, and a stored mode wins.
        EXPECT_EQ(PairedDevices(PairedDevicesFile(folder()), true).list().mode,
                  DeviceListMode::paired);
        EXPECT_EQ(devices.devices().size(), 2u);
    }
    fs::remove_all(folder());
    {
        SCOPED_TRACE("a device forgotten while learning");
        PairedDevices devices(PairedDevicesFile(folder()), true);
        ASSERT_EQ(devices.recordSession(keyOf(1), "iPhone", kMonday), std::nullopt);
        // Forgetting a device ends learning as a side effect.
        ASSERT_TRUE(std::holds_alternative<PairedDevice>(devices.forget("iPhone")));
        // Else its next session would list it again.
        EXPECT_EQ(devices.state(), DeviceListState::paired);
        EXPECT_EQ(PairedDevices(PairedDevicesFile(folder()), true).list(),
                  (DeviceList{DeviceListMode::paired, {}}));
    }
    fs::remove_all(folder());
    {
        SCOPED_TRACE("learning ended with nobody learned");
        PairedDevices devices(PairedDevicesFile(folder()), true);
        // Unlike the fresh installation above, there is something to store even without devices:
        // the end of learning itself. With no file, the next start would be learning again.
        EXPECT_EQ(devices.endLearning(), std::nullopt);
        // Read through the file class, because PairedDevices would also give a list when the file
        // is missing.
        EXPECT_EQ(PairedDevicesFile(folder()).read(),
                  (std::variant<DeviceList, NoDeviceList, PairedDevicesProblem>(
                      DeviceList{DeviceListMode::paired, {}})));
    }
}

TEST_F(PairedDevicesTest, ASessionUpdatesTheNameAndLastSightingOfAKnownDevice) {
    PairedDevices devices(PairedDevicesFile(folder()), false);
    ASSERT_EQ(devices.recordSession(keyOf(1), "iPhone", kMonday), std::nullopt);
    // The key identifies a device, not the name, so a second "iPhone" becomes an entry of its own.
    ASSERT_EQ(devices.recordSession(keyOf(2), "iPhone", kMonday + 1min), std::nullopt);
    // The known key is updated in place: device 1 stays first and keeps its pairing time, while
    // its name changes and its last sighting moves on by 24 hours.
    ASSERT_EQ(devices.recordSession(keyOf(1), "iPhone de Ana", kMonday + 24h), std::nullopt);
    const DeviceList expected{DeviceListMode::paired,
                              {{keyOf(1), "iPhone de Ana", kMonday, kMonday + 24h},
                               {keyOf(2), "iPhone", kMonday + 1min, kMonday + 1min}}};
    EXPECT_EQ(devices.list(), expected);
    EXPECT_EQ(PairedDevices(PairedDevicesFile(folder()), false).list(), expected);
    // A name no hello gives is not stored, and the change is not made.
    EXPECT_TRUE(devices.recordSession(keyOf(3), "", kMonday).has_value());
    // A change that could not be stored must not stay in memory either, or the device would be
    // known until the next start only.
    EXPECT_FALSE(devices.knows(keyOf(3)));
}

TEST_F(PairedDevicesTest, ForgettingTakesAnIdOrANameThatOnlyOneDeviceHas) {
    PairedDevices devices(PairedDevicesFile(folder()), false);
    for (const PairedDevice& d : {device(1, "iPhone"), device(2, "iPad"), device(3, "iPad")}) {
        // Each is recorded at its pairing time, so the last sighting equals it; the extra hour
        // that device() adds is not used. That is why the list left at the end has kMonday twice.
        ASSERT_EQ(devices.recordSession(d.key, d.name, d.pairedAt), std::nullopt);
    }
    const auto byName = devices.forget("iPhone");
    ASSERT_TRUE(std::holds_alternative<PairedDevice>(byName));
    EXPECT_EQ(std::get<PairedDevice>(byName).key, keyOf(1));

    // Two devices have this name, so none is removed and both are reported, with the ids that tell
    // them apart.
    const auto ambiguous = devices.forget("iPad");
    ASSERT_TRUE(std::holds_alternative<ForgetError>(ambiguous));
    const ForgetError& shared = std::get<ForgetError>(ambiguous);
    EXPECT_EQ(shared.kind, ForgetError::Kind::ambiguous);
    EXPECT_EQ(shared.matches.size(), 2u);
    EXPECT_EQ(shared.description(),
              "Varios dispositivos se llaman «iPad»: indica cuál por su id (" +
                  deviceIdOf(keyOf(2)) + ", " + deviceIdOf(keyOf(3)) + ").");

    // An id singles out one of the two, after which "iPad" names one device again.
    const auto byId = devices.forget(deviceIdOf(keyOf(3)));
    ASSERT_TRUE(std::holds_alternative<PairedDevice>(byId));
    EXPECT_EQ(std::get<PairedDevice>(byId).key, keyOf(3));

    // The first call removed it, so the same name now matches nobody.
    const auto none = devices.forget("iPhone");
    ASSERT_TRUE(std::holds_alternative<ForgetError>(none));
    EXPECT_EQ(std::get<ForgetError>(none).kind, ForgetError::Kind::none);

    // Of the three devices one was forgotten by name and one by id; the two failed calls took
    // nothing away.
    const DeviceList left{DeviceListMode::paired, {{keyOf(2), "iPad", kMonday, kMonday}}};
    EXPECT_EQ(devices.list(), left);
    EXPECT_EQ(PairedDevices(PairedDevicesFile(folder()), false).list(), left);

    // Unpairing everything makes a new identity: its first device pairs.
    EXPECT_EQ(devices.clear(), std::nullopt);
    // The flag is `true`, which would give learning if the file were missing. Getting firstDevice
    // shows that clearing stores an empty list instead of deleting the file.
    EXPECT_EQ(PairedDevices(PairedDevicesFile(folder()), true).list(),
              (DeviceList{DeviceListMode::firstDevice, {}}));
}

TEST_F(PairedDevicesTest, AListTooLargeToStoreIsNotMade) {
    PairedDevices devices(PairedDevicesFile(folder()), false);
    // That makes 256 bytes for each name. With the 64 digits of the key an entry takes at least
    // 320 bytes, so at most 204 entries fit into 65536 bytes.
    std::string name;  // 64 characters of 4 bytes each: the longest entries
    for (int i = 0; i < 64; ++i) {
        name += "\xF0\x9F\x98\x80";
    }
    std::optional<PairedDevicesProblem> problem;
    std::uint8_t fill = 0;
    // The increment comes before the key is made, so keys run from 1 upwards and none repeats.
    // Stopping at 255 keeps the 8-bit counter from wrapping round to keys already used; the size
    // limit is reached well before that.
    while (!problem && fill < 255) {
        problem = devices.recordSession(keyOf(++fill), name, kMonday);
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->reason, "no se guardó: pasaría de 64 KiB");
    // `fill` is the device that was refused. The ones before it stay stored, so the file on disk
    // holds fill - 1 devices and was not replaced by a cut-off list.
    EXPECT_FALSE(devices.knows(keyOf(fill)));
    EXPECT_EQ(PairedDevices(PairedDevicesFile(folder()), false).devices().size(), fill - 1u);
}

}  // namespace
}  // namespace kelomar
