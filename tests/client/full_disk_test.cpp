// SPDX-License-Identifier: Apache-2.0
// The client's files on a file system that is full: nothing half-written is
// left, what was there stays, and the error names the file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client/client_key.h"
#include "client/remembered_computers.h"
#include "pairing/pairing_info.h"
#include "support/environment/file_facts.h"
#include "support/environment/private_mounts.h"
#include "support/environment/temp_folder.h"

namespace kelomar::client {
namespace {

namespace fs = std::filesystem;

// Fills a small private file system and checks that saving a pairing or creating the client key
// then fails cleanly. A first pairing is remembered while there is room, and its text is kept for
// comparison. After the filler has used up the space, an update and a new key are attempted, and
// both must report unsaved with the path of their file. The links differ only in the psk, so the
// second one is an update of the same computer, not a clash over the name.
PairingLink linkWithPsk(std::uint8_t psk) {
    const PairingInfo info{std::string(32, 'a'), Bytes(32, 9), SecretBytes::copyOf(Bytes(32, psk)),
                           "Estudio", "wss://relay.example.org"};
    return std::get<PairingLink>(parsePairingLink(info.link()));
}

using test::contentsOf;

// What `folder` holds; nothing when it is not there.
std::vector<std::string> filesIn(const fs::path& folder) {
    // The error_code overloads do not throw: a missing folder sets the error and ends the loop at
    // once, giving an empty list.
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    return names;
}

TEST(FullDiskTest, ClientFilesAreKeptWholeAndTheErrorNamesThem) {
    test::TempFolder temp;
    const fs::path disk = temp.path() / "disk";
    fs::create_directory(disk);
    test::PrivateMounts mounts;
    // Where the mounts cannot be set up, the test is skipped, not failed.
    if (!mounts.failure().empty()) {
        GTEST_SKIP() << mounts.failure();
    }
    ASSERT_TRUE(mounts.smallFileSystem(disk, 64 * 1024));

    // Remembered before the disk filled up.
    const fs::path computers = disk / "computers";
    RememberedComputers remembered(computers);
    ASSERT_TRUE(std::holds_alternative<RememberedComputers::Outcome>(
        remembered.remember("Estudio", linkWithPsk(1), false)));
    const std::string before = contentsOf(computers / "Estudio");
    // ENOSPC shows that the filler stopped for lack of space and not for some other error.
    ASSERT_EQ(test::fillUp(disk / "filler"), ENOSPC);

    const auto update = remembered.remember("Estudio", linkWithPsk(2), false);
    ASSERT_TRUE(std::holds_alternative<RememberError>(update));
    EXPECT_EQ(std::get<RememberError>(update).kind, RememberError::Kind::unsaved);
    EXPECT_NE(std::get<RememberError>(update).description().find((computers / "Estudio").string()),
              std::string::npos)
        << std::get<RememberError>(update).description();
    EXPECT_EQ(contentsOf(computers / "Estudio"), before);
    // The old file must be the only entry, so a temporary file left by the failed update would
    // show up here.
    EXPECT_EQ(filesIn(computers), std::vector<std::string>{"Estudio"});

    const fs::path keyFolder = disk / "kelomar-connect";
    auto key = loadOrCreateClientKey(keyFolder);
    ASSERT_TRUE(std::holds_alternative<KeyStoreError>(key));
    EXPECT_EQ(std::get<KeyStoreError>(key).kind, KeyStoreError::Kind::unsaved);
    EXPECT_NE(
        std::get<KeyStoreError>(key).description().find((keyFolder / "client-key.v1").string()),
        std::string::npos);
    // Holds whether the key folder was not created or was created and left empty.
    EXPECT_TRUE(filesIn(keyFolder).empty());
}

}  // namespace
}  // namespace kelomar::client
