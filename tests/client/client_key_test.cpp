// SPDX-License-Identifier: Apache-2.0
#include "client/client_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/environment/scoped_environment.h"
#include "support/environment/temp_folder.h"

namespace kelomar::client {
namespace {

using test::ScopedEnvironment;
using test::TempFolder;

TEST(ClientKeyTest, FolderFollowsXdgDataHome) {
    {
        ScopedEnvironment data("XDG_DATA_HOME", "/somewhere/data");
        EXPECT_EQ(clientDataFolder(), "/somewhere/data/kelomar-connect");
    }
    // A relative XDG_DATA_HOME counts as unset, as the XDG base directory rules ask, so the folder
    // falls back to .local/share under HOME.
    ScopedEnvironment relative("XDG_DATA_HOME", "relative");
    ScopedEnvironment home("HOME", "/home/someone");
    EXPECT_EQ(clientDataFolder(), "/home/someone/.local/share/kelomar-connect");
}

TEST(ClientKeyTest, MadeOnFirstUseThenKept) {
    TempFolder temp;
    const auto folder = temp.path() / "kelomar-connect";
    auto first = loadOrCreateClientKey(folder);
    ASSERT_TRUE(std::holds_alternative<X25519PrivateKey>(first));
    auto second = loadOrCreateClientKey(folder);
    ASSERT_TRUE(std::holds_alternative<X25519PrivateKey>(second));
    // Two freshly made keys would not share a public key, so equality shows that the second call
    // read the stored key back.
    EXPECT_EQ(std::get<X25519PrivateKey>(first).publicKey(),
              std::get<X25519PrivateKey>(second).publicKey());

    struct stat file {};
    // The file holds the bare 32 bytes of the key. Masking with 0777 drops the file type bits,
    // leaving the permissions to compare.
    ASSERT_EQ(::stat((folder / "client-key.v1").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(file.st_size, 32);
    ASSERT_EQ(::stat(folder.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0700u);
}

TEST(ClientKeyTest, RefusesWhatItCannotUse) {
    TempFolder temp;
    struct Case {
        const char* name;
        std::size_t size;  // of the file written first; 0 writes none
        std::filesystem::path folder;
        KeyStoreError::Kind kind;
        // Owner-only by default, so the short and long files can be refused for their size alone
        // and not for their mode.
        std::filesystem::perms mode = std::filesystem::perms::owner_read;
    };
    const std::vector<Case> cases = {
        {"short file", 31, temp.path() / "short", KeyStoreError::Kind::unreadable},
        {"long file", 33, temp.path() / "long", KeyStoreError::Kind::unreadable},
        {"readable by others", 32, temp.path() / "open", KeyStoreError::Kind::unsafe,
         std::filesystem::perms(0644)},
        {"no folder", 0, {}, KeyStoreError::Kind::noFolder},
        {"folder is a file", 0, temp.path() / "plain/inside", KeyStoreError::Kind::unreadable},
    };
    // A regular file where the last case needs a folder: "plain/inside" can't be created below it.
    std::ofstream(temp.path() / "plain") << "x";
    for (const Case& c : cases) {
        if (c.size) {
            std::filesystem::create_directories(c.folder);
            std::ofstream(c.folder / "client-key.v1") << std::string(c.size, 'k');
            // Set after the write, because a file with owner_read alone could not be opened for
            // writing. Setting it outright also keeps the umask out of the result.
            std::filesystem::permissions(c.folder / "client-key.v1", c.mode);
        }
        auto result = loadOrCreateClientKey(c.folder);
        ASSERT_TRUE(std::holds_alternative<KeyStoreError>(result)) << c.name;
        EXPECT_EQ(std::get<KeyStoreError>(result).kind, c.kind) << c.name;
        // A refused file must stay as it was. A new key written over the 31-byte file would make
        // it 32 bytes long.
        if (c.size) {
            EXPECT_EQ(std::filesystem::file_size(c.folder / "client-key.v1"), c.size) << c.name;
        }
    }
}

}  // namespace
}  // namespace kelomar::client
