// SPDX-License-Identifier: Apache-2.0
#include "platform/preferences.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/environment/file_facts.h"
#include "support/environment/private_mounts.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

namespace fs = std::filesystem;

using test::contentsOf;

// Gives each test a folder of its own and a Preferences object for preferences.json inside it.
// Nothing creates the file up front, so a test starts with it missing until it calls write() or
// set().
class PreferencesTest : public testing::Test {
  protected:
    // The stream is a temporary: it truncates what was there, and it is flushed and closed at the
    // end of the statement, before the test reads the file back.
    void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
    fs::path file() const { return folder_.path() / "preferences.json"; }
    std::vector<fs::path> brokenCopies() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            if (entry.path().filename().string().starts_with("preferences.json.broken-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // Has to stay declared before preferences_. Members are initialised in the order of
    // declaration, and file() already needs this folder's path when preferences_ is built.
    test::TempFolder folder_;
    Preferences preferences_{file()};
};

// Writes each broken text over the one before and asks the same Preferences object again, so an
// answer kept from an earlier case would fail the next one.
TEST_F(PreferencesTest, ABrokenFileSaysWhereAndWhy) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::size_t> line;
        std::optional<std::size_t> column;
        std::optional<std::string> key = std::nullopt;
    };
    const Case cases[] = {
        {"trailing comma",
         "{\n  \"remoteAccessEnabled\": false,\n  \"relayURL\": \"wss://my.relay.example\",\n}\n",
         4, 1},
        {"unclosed", "{\"vncPort\": 5901", 1, 17},
        {"a word", "remote access off", 1, 1},
        {"an array", "[1, 2]", std::nullopt, std::nullopt},
        {"a text", "\"on\"", std::nullopt, std::nullopt},
        // The parser stops without a position where a number does not fit.
        {"a number too large", "{\"vncPort\": 77e7777777777}", std::nullopt, std::nullopt},
        {"too large", "{\"a\":\"" + std::string(Preferences::kMaxFileSize, 'x') + "\"}",
         std::nullopt, std::nullopt},
        // Read as something, it would do what the user did not ask for.
        {"a text where a Boolean belongs", R"({"vncPort": 5901, "remoteAccessEnabled": "false"})",
         std::nullopt, std::nullopt, "remoteAccessEnabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        const std::optional<PreferencesProblem> problem = preferences_.problem();
        ASSERT_TRUE(problem.has_value());
        EXPECT_EQ(problem->file, file());
        EXPECT_FALSE(problem->reason.empty());
        EXPECT_EQ(problem->line, c.line);
        EXPECT_EQ(problem->column, c.column);
        EXPECT_EQ(problem->key, c.key);
        EXPECT_EQ(preferences_.value(Preferences::kRemoteAccessEnabled), std::nullopt);
        // One bad key spoils the whole file: the last case holds a good vncPort of 5901, and still
        // no value is given out.
        EXPECT_EQ(preferences_.value(Preferences::kVNCPort), std::nullopt);
    }
}

TEST_F(PreferencesTest, MissingEmptyOrValidFilesHaveNoProblem) {
    // Nothing has been written yet, so this is the missing file.
    EXPECT_EQ(preferences_.problem(), std::nullopt);
    write("");
    EXPECT_EQ(preferences_.problem(), std::nullopt);
    ASSERT_TRUE(preferences_.set(Preferences::kVNCPort, 5901));
    EXPECT_EQ(preferences_.problem(), std::nullopt);
    EXPECT_EQ(preferences_.value(Preferences::kVNCPort), 5901);
    // Keys the product does not use hold what they like.
    write(R"({"vncPort": 5901, "someoneElses": "false", "other": null})");
    EXPECT_EQ(preferences_.problem(), std::nullopt);
    EXPECT_EQ(preferences_.value(Preferences::kVNCPort), 5901);
}

TEST_F(PreferencesTest, AFifoInTheFilesPlaceIsAProblemNotAHang) {
    // Opening a FIFO to read blocks until someone opens it to write, and nobody does here. A
    // reader that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    const std::optional<PreferencesProblem> problem = preferences_.problem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->reason, "not a regular file");
}

TEST_F(PreferencesTest, WritesNeverReplaceABrokenFile) {
    const std::string broken = "{\"remoteAccessEnabled\": false,}";
    write(broken);
    // The refusal must show in the result, since the caller has no other sign that the value was
    // not stored. Moving the broken file aside is left to replaceBroken, so no copy may appear
    // either.
    EXPECT_FALSE(preferences_.set(Preferences::kHasPairedDevice, true));
    EXPECT_EQ(contentsOf(file()), broken);
    EXPECT_TRUE(brokenCopies().empty());
}

TEST_F(PreferencesTest, ReplacingABrokenFileKeepsItAsideUnderANameThatSaysSo) {
    const std::string broken = "{\"remoteAccessEnabled\": false,}";
    write(broken);
    // Returns where the broken file went. The new file in its place holds the values passed here.
    const std::optional<fs::path> aside =
        preferences_.replaceBroken({{"remoteAccessEnabled", false}, {"relayURL", "wss://r.test"}});
    ASSERT_TRUE(aside.has_value());
    // Compares the whole list, so a second copy or one under another name would fail as well.
    EXPECT_EQ(brokenCopies(), std::vector<fs::path>{*aside});
    EXPECT_EQ(contentsOf(*aside), broken);
    EXPECT_EQ(preferences_.problem(), std::nullopt);
    EXPECT_EQ(preferences_.value(Preferences::kRemoteAccessEnabled), false);
    EXPECT_EQ(preferences_.value(Preferences::kRelayURL), "wss://r.test");

    // Only a broken file is moved.
    EXPECT_EQ(preferences_.replaceBroken({{"vncPort", 1}}), std::nullopt);
    // The refused call must not have written its value: vncPort was never stored by anything else
    // in this test.
    EXPECT_EQ(preferences_.value(Preferences::kVNCPort), std::nullopt);
}

TEST_F(PreferencesTest, AWriteThatDoesNotFitLeavesTheFileAsItWas) {
    test::PrivateMounts mounts;
    if (!mounts.failure().empty()) {
        GTEST_SKIP() << mounts.failure();
    }
    const std::string stored = R"({"remoteAccessEnabled": false, "vncPort": 5901})";
    // Comes before the first write, so that the stored file and the filler both lie on the small
    // file system and compete for its 64 KiB.
    ASSERT_TRUE(mounts.smallFileSystem(folder_.path(), 64 * 1024));
    write(stored);
    // ENOSPC shows that the space really ran out. Any other error would leave room, and the write
    // below could succeed.
    ASSERT_EQ(test::fillUp(folder_.path() / ".filler"), ENOSPC);

    // 8192 characters against the 47 bytes stored, so the new content cannot do with the space the
    // old file has.
    EXPECT_FALSE(preferences_.set(Preferences::kRelayURL, std::string(8192, 'r')));
    EXPECT_EQ(contentsOf(file()), stored);
    EXPECT_EQ(preferences_.value(Preferences::kRemoteAccessEnabled), false);
    // Nothing half-written is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
        names.push_back(entry.path().filename());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".filler", "preferences.json"}));
}

}  // namespace
}  // namespace kelomar
