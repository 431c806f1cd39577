// SPDX-License-Identifier: Apache-2.0
#include "platform/folder_safety.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <variant>

#include "platform/file_credential_store.h"
#include "platform/instance_lock.h"
#include "support/environment/file_facts.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

namespace fs = std::filesystem;

using test::modeOf;

// Sets the process's umask for one scope.
class ScopedUmask {
  public:
    // umask(2) returns the mask it replaces, so one call sets the new mask and yields the value
    // the destructor puts back. The mask belongs to the whole process, not to one thread.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

// Whichever program makes the data folder first, it is private from the
// start: nobody else may list or write it, whatever the umask says.
TEST(FolderSafetyTest, ANewFolderIs0700WhateverTheUmask) {
    struct Maker {
        const char* name;
        std::function<bool(const fs::path&)> make;
    };
    const Maker makers[] = {
        {"the agent's lock",
         [](const fs::path& f) {
             // The lock taken here is a temporary that is gone when the lambda returns. Only the
             // folder it made is left to look at.
             return std::holds_alternative<InstanceLock>(InstanceLock::acquire(f));
         }},
        {"the file store",
         [](const fs::path& f) { return FileCredentialStore(f).replace("item", toBytes("v")); }},
        {"makePrivateFolder", makePrivateFolder},
    };
    // mkdir takes the umask's bits away from the mode it is given. Asked for 0777 it gives 0777
    // under 0 and 0755 under 0022, and even asked for 0700 it gives 0500 under 0277. The last mask
    // therefore fails a maker that relies on mkdir alone.
    for (const mode_t mask : {mode_t(0), mode_t(0022), mode_t(0277)}) {
        for (const Maker& maker : makers) {
            SCOPED_TRACE(testing::Message() << maker.name << ", umask 0" << std::oct << mask);
            test::TempFolder temp;
            const fs::path folder = temp.path() / "share" / "kelomar-dovevev";
            fs::create_directory(folder.parent_path());  // a umask of 0277 would lock us out
            {
                // The block ends before the checks, so the mask under test covers the maker and
                // nothing else.
                ScopedUmask umask(mask);
                EXPECT_TRUE(maker.make(folder));
            }
            EXPECT_EQ(modeOf(folder), 0700u);
            EXPECT_EQ(unsafeFolder(folder), std::nullopt);
        }
    }
}

TEST(FolderSafetyTest, AFolderAlreadyThereIsLeftAsItIs) {
    test::TempFolder temp;
    const fs::path folder = temp.path() / "open";
    fs::create_directory(folder);
    // The mode is set in a second step because create_directory is subject to the umask and
    // permissions is not.
    fs::permissions(folder, fs::perms(0777));
    EXPECT_TRUE(makePrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), 0777u);
    EXPECT_EQ(unsafeFolder(folder), (UnsafePath{folder, "otros usuarios pueden escribir en ella"}));
    // A folder that does not exist gives the same answer as a private one, so nullopt is no proof
    // that the folder is there.
    EXPECT_EQ(unsafeFolder(temp.path() / "missing"), std::nullopt);
}

}  // namespace
}  // namespace kelomar
