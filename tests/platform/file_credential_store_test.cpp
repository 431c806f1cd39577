// SPDX-License-Identifier: Apache-2.0
#include "platform/file_credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/environment/file_facts.h"
#include "support/environment/scoped_environment.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

namespace fs = std::filesystem;

// Exercises FileCredentialStore on real files below a temporary folder: the modes it writes with,
// and the items and folders it refuses. Several tests are tables whose rows set up a situation on
// disk, then call read, replace and whyUnsafe. Each row starts from a removed folder where the one
// before may have changed its owner, mode or type. A refusal shows as a StoreReadError and, where
// a path is to blame, as an UnsafePath with the reason in Spanish. Rows that give a file to
// another user rely on chown, for which Linux wants root's rights.
constexpr std::string_view kAccount = "item.v1";

void writeFile(const fs::path& path, ByteView bytes) {
    // The file gets whatever mode the umask leaves, so a case that depends on the mode sets it
    // afterwards.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

using test::modeOf;

// Another user: whoever "nobody" is, it is not the user running the tests.
constexpr uid_t kOtherUser = 65534;

class FileCredentialStoreTest : public testing::Test {
  protected:
    // Not created by the fixture: whether it exists beforehand is part of what the tests vary.
    fs::path folder() const { return temp_.path() / "credentials"; }
    fs::path item() const { return folder() / kAccount; }

    test::TempFolder temp_;
};

TEST_F(FileCredentialStoreTest, ItemIsPrivateToTheUser) {
    struct Case {
        const char* name;
        fs::path folder;
        std::optional<fs::perms> existingMode;
    };
    // In the first case replace has to create the folder and its parents; in the second it has to
    // tighten an existing folder from 0755 to 0700.
    const Case cases[] = {
        {"created with its parents", temp_.path() / "a" / "b" / "credentials", std::nullopt},
        {"existing 0755", temp_.path() / "loose", fs::perms(0755)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existingMode) {
            fs::create_directory(c.folder);
            // Set separately, because the umask may take bits away when the folder is created.
            fs::permissions(c.folder, *c.existingMode);
        }
        FileCredentialStore store(c.folder);
        ASSERT_TRUE(store.replace(kAccount, toBytes("value")));
        EXPECT_EQ(modeOf(c.folder), 0700u);
        EXPECT_EQ(modeOf(c.folder / kAccount), 0600u);
    }
}

TEST_F(FileCredentialStoreTest, ReplaceRemovesTemporariesAKilledWriterLeft) {
    fs::create_directory(folder());
    // A leftover for the same account. Its leading dot sets it apart from items, as account names
    // may not begin with one.
    writeFile(folder() / ".item.v1.tmp-Ab12Cd", toBytes("value"));
    FileCredentialStore store(folder());
    ASSERT_TRUE(store.replace(kAccount, toBytes("value")));
    // The directory iterator lists dot files too, so a count of one means that the new item is
    // there and the temporary is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

// What is not an item of ours may be replaced; what cannot be read must
// not; what someone put in the item's place is named, never taken for none
// (a FIFO must not hang the read either).
TEST_F(FileCredentialStoreTest, ReadTellsWhatIsNoItemFromWhatCannotBeReadOrTrusted) {
    const fs::path elsewhere = temp_.path() / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> plant;
        StoreReadError expected;
        std::optional<std::string> why;  // with unsafe, said of the item
    };
    const Case cases[] = {
        {"nothing", [] {}, StoreReadError::notFound},
        {"symbolic link",
         [&] {
             // The target holds a readable value, so a read that followed the link would return it
             // and fail the row.
             writeFile(elsewhere, toBytes("value"));
             fs::create_symlink(elsewhere, item());
         },
         StoreReadError::unsafe, "es un enlace simbólico"},
        {"dangling symbolic link", [&] { fs::create_symlink(temp_.path() / "none", item()); },
         StoreReadError::unsafe, "es un enlace simbólico"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(item().c_str(), 0600), 0); }, StoreReadError::unsafe,
         "no es un archivo normal"},
        {"directory", [&] { fs::create_directory(item()); }, StoreReadError::unsafe,
         "no es un archivo normal"},
        {"over 64 KiB",
         [&] {
             // 65537 bytes, one over the limit, and private to the user, so that size is all that
             // is wrong. The answer is notFound, which leaves it open to being replaced, and not
             // unsafe.
             writeFile(item(), Bytes(64 * 1024 + 1, 0x5A));
             fs::permissions(item(), fs::perms(0600));
         },
         StoreReadError::notFound},
        // Root may open anything, so the unreadable file is a folder that
        // cannot be entered because a file stands in its place.
        {"folder is a file",
         [&] {
             fs::remove_all(folder());
             writeFile(folder(), toBytes("value"));
         },
         StoreReadError::unreadable},
    };
    // One store serves all rows, so it has to look at the disk on each read and may not keep a
    // verdict from the row before.
    FileCredentialStore store(folder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::create_directory(folder());
        // The folder itself is in order, so the planted item decides the result.
        fs::permissions(folder(), fs::perms(0700));
        c.plant();
        const StoredValue read = store.read(kAccount);
        ASSERT_TRUE(std::holds_alternative<StoreReadError>(read));
        EXPECT_EQ(std::get<StoreReadError>(read), c.expected);
        const std::optional<UnsafePath> why = store.whyUnsafe(kAccount);
        // A reason is given for unsafe and for nothing else: notFound and unreadable rows must get
        // none.
        EXPECT_EQ(why.has_value(), c.why.has_value());
        if (why && c.why) {
            EXPECT_EQ(*why, (UnsafePath{item(), *c.why}));
        }
    }
}

// Others who may write the folder may have put anything there, or taken an
// item away: even an empty folder is refused, named with the reason, and
// neither tightened nor written.
TEST_F(FileCredentialStoreTest, AFolderOthersMayWriteIsNamedAndNothingIsStoredThere) {
    const fs::path real = temp_.path() / "real";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;
    };
    auto withMode = [&](mode_t mode) {
        // The returned function runs after this call has ended, so `mode` is copied; the mode is
        // set with chmod because the umask would cut the one given at creation.
        return [&, mode] {
            fs::create_directory(folder());
            ASSERT_EQ(::chmod(folder().c_str(), mode), 0);
        };
    };
    const Case cases[] = {
        {"group may write", withMode(0770), "otros usuarios pueden escribir en ella"},
        {"anyone may write", withMode(0777), "otros usuarios pueden escribir en ella"},
        {"anyone may write, sticky", withMode(01777), "otros usuarios pueden escribir en ella"},
        {"another user's",
         [&] {
             // Private mode first, so that the owner is the one thing wrong. The group of -1 in
             // the next call leaves the group as it is.
             withMode(0700)();
             ASSERT_EQ(::chown(folder().c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
         },
         "es de otro usuario"},
        {"a link to a private folder",
         [&] {
             // The target would pass on its own, being private and the user's, so it is the link
             // that gets refused.
             fs::create_directory(real);
             fs::permissions(real, fs::perms(0700));
             fs::create_symlink(real, folder());
         },
         "es un enlace simbólico"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        // Removing a link leaves its target in place, so the real folder has to be cleared as
        // well.
        fs::remove_all(real);
        c.make();
        struct stat before {};
        // lstat does not follow links, so in the last row this describes the link and not the
        // folder behind it.
        ASSERT_EQ(::lstat(folder().c_str(), &before), 0);
        FileCredentialStore store(folder());

        const StoredValue read = store.read(kAccount);
        ASSERT_TRUE(std::holds_alternative<StoreReadError>(read));
        EXPECT_EQ(std::get<StoreReadError>(read), StoreReadError::unsafe);
        // The folder is named and not the item, which does not even exist here.
        EXPECT_EQ(store.whyUnsafe(kAccount), (UnsafePath{folder(), c.why}));
        EXPECT_FALSE(store.folderIsSafe());
        EXPECT_FALSE(store.replace(kAccount, toBytes("value")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(item())));
        // For the row with the link: nothing may have been written through it. symlink_status also
        // counts a dangling link as present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(real / kAccount)));
        struct stat after {};
        ASSERT_EQ(::lstat(folder().c_str(), &after), 0);
        // st_mode holds the file type as well as the permissions, so this shows both that the
        // folder was not tightened and that the link was not replaced by a folder.
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST_F(FileCredentialStoreTest, WhatAnotherUserCouldReadOrWriteIsNeitherUsedNorReplaced) {
    const fs::path shared = temp_.path() / "shared";
    // With unsafeItem the read is refused but a new item may take the place; with unsafeFolder
    // both reading and replacing are refused.
    enum class Verdict { safe, unsafeItem, unsafeFolder };
    struct Case {
        const char* name;
        fs::path folder;
        std::function<void(const fs::path& folder)> plant;
        Verdict verdict;
    };
    auto owner = [](const fs::path& path, uid_t uid) {
        ASSERT_EQ(::chown(path.c_str(), uid, static_cast<gid_t>(-1)), 0);
    };
    auto mode = [](const fs::path& path, mode_t bits) {
        ASSERT_EQ(::chmod(path.c_str(), bits), 0);
    };
    // 0644 lets others read the item and 0620 lets the group write it. Above the store's folder
    // 01777 passes and 0777 does not: the sticky bit keeps other users from removing or renaming
    // entries that are not theirs.
    const Case cases[] = {
        {"the user's own", folder(), [](const fs::path&) {}, Verdict::safe},
        {"below a sticky shared folder", shared / "credentials",
         [&](const fs::path&) { mode(shared, 01777); }, Verdict::safe},
        {"item readable by others", folder(), [&](const fs::path& f) { mode(f / kAccount, 0644); },
         Verdict::unsafeItem},
        {"item writable by the group", folder(),
         [&](const fs::path& f) { mode(f / kAccount, 0620); }, Verdict::unsafeItem},
        {"item of another user", folder(),
         [&](const fs::path& f) { owner(f / kAccount, kOtherUser); }, Verdict::unsafeItem},
        {"folder of another user", folder(), [&](const fs::path& f) { owner(f, kOtherUser); },
         Verdict::unsafeFolder},
        {"a folder above of another user", shared / "credentials",
         [&](const fs::path&) { owner(shared, kOtherUser); }, Verdict::unsafeFolder},
        {"a folder above anyone may write", shared / "credentials",
         [&](const fs::path&) { mode(shared, 0777); }, Verdict::unsafeFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::remove_all(shared);
        FileCredentialStore store(c.folder);
        // Stored while all is in order, so that each row then spoils one thing. For the rows below
        // `shared` this also creates that folder, which plant goes on to change.
        ASSERT_TRUE(store.replace(kAccount, toBytes("value")));
        c.plant(c.folder);

        const StoredValue read = store.read(kAccount);
        if (c.verdict == Verdict::safe) {
            EXPECT_TRUE(std::holds_alternative<SecretBytes>(read));
        } else {
            ASSERT_TRUE(std::holds_alternative<StoreReadError>(read));
            EXPECT_EQ(std::get<StoreReadError>(read), StoreReadError::unsafe);
        }
        // A safe folder takes a new item of the user's own in place of any.
        EXPECT_EQ(store.replace(kAccount, toBytes("other")), c.verdict != Verdict::unsafeFolder);
    }
}

TEST_F(FileCredentialStoreTest, StoresValuesUpTo64KiB) {
    FileCredentialStore store(folder());
    const Bytes largest(64 * 1024, 0x5A);
    ASSERT_TRUE(store.replace(kAccount, largest));
    // 65536 bytes are the most that is accepted; 65537 are refused.
    EXPECT_FALSE(store.replace(kAccount, Bytes(largest.size() + 1, 0xA5)));
    const StoredValue read = store.read(kAccount);
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(read));
    // Read after the refused write, so it also shows that the refusal left the stored value alone;
    // the other fill byte would give a mix-up away.
    EXPECT_TRUE(std::ranges::equal(std::get<SecretBytes>(read).view(), largest));
}

TEST_F(FileCredentialStoreTest, RefusesAccountsThatAreNotPlainNames) {
    FileCredentialStore store(folder());
    // An account becomes a file name below the folder, so a slash or ".." could lead out of it,
    // and a leading dot would look like one of the store's temporaries.
    for (const char* account : {"", ".hidden", "../escaped", "a/b"}) {
        SCOPED_TRACE(account);
        EXPECT_FALSE(store.replace(account, toBytes("value")));
        EXPECT_TRUE(std::holds_alternative<StoreReadError>(store.read(account)));
    }
    // Where "../escaped" would have ended up, right beside the folder.
    EXPECT_FALSE(fs::exists(temp_.path() / "escaped"));
}

TEST(DefaultCredentialFolderTest, FollowsXdgDataHome) {
    struct Case {
        const char* dataHome;
        const char* home;
        fs::path expected;
    };
    // A relative XDG_DATA_HOME is ignored just like an unset one, and the path then falls back to
    // .local/share in the home folder.
    const Case cases[] = {
        {"/data", "/home/ana", "/data/kelomar-dovevev"},
        {"relative/data", "/home/ana", "/home/ana/.local/share/kelomar-dovevev"},
        {nullptr, "/home/ana", "/home/ana/.local/share/kelomar-dovevev"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome ? c.dataHome : "unset");
        // A null value stands for a variable that is not set.
        test::ScopedEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
        test::ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(defaultCredentialFolder(), c.expected);
    }
}

}  // namespace
}  // namespace kelomar
