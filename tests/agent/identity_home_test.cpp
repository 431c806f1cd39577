// SPDX-License-Identifier: Apache-2.0
// Where the host identity lives, against a real keyring (a private
// gnome-keyring, locked and unlocked as a desktop session does) and a real
// file store.
#include "agent/identity_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/file_credential_store.h"
#include "platform/secret_service_store.h"
#include "support/agent/same_identity.h"
#include "support/environment/keyring_items.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

namespace fs = std::filesystem;
using Kind = IdentityStoreKind;

using test::sameIdentity;

// Gives a pointer into the result, or null when it holds another alternative. The pointer is good
// only while that result lives, so callers keep the result in a named variable.
template <typename Result>
const FoundIdentity* foundIn(const Result& result) {
    return std::get_if<FoundIdentity>(&result);
}

// The exact words the record holds. Tests use them both to compare with recorded() and to write a
// record by hand.
const char* nameOf(Kind kind) {
    return kind == Kind::keyring ? "keyring" : "file";
}

// Each call to home() stands for a fresh start of the agent. What one start passes on to the next
// is therefore only what lies in the keyring and in folder(), the record included.
class IdentityHomeTest : public testing::Test {
  protected:
    void SetUp() override {
        // Without a usable keyring the test is skipped here, before reset() touches any keyring
        // item. GTEST_SKIP returns from SetUp, and the test body does not run.
        if (std::optional<std::string> reason = test::keyringUnavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        reset();
    }
    // Runs after a failed assertion too, so a test that stops while the keyring is locked does not
    // leave it locked for the next one.
    void TearDown() override { test::unlockKeyring(); }

    // A fresh installation: nothing in either store, no record.
    void reset() {
        test::clearKeyringItems();
        fs::remove_all(folder());
    }

    // A subfolder rather than the temporary folder itself, so that reset() can remove it whole and
    // a test can create it again with permissions of its own choosing.
    fs::path folder() const { return temp_.path() / "data"; }

    // The home as an agent started with or without a session bus sees it.
    IdentityHome home(bool keyringOffered) {
        // The flag is captured by value because the callback is kept in the returned home, after
        // this call has ended.
        return IdentityHome(
            keyring_, file_, [keyringOffered] { return keyringOffered; }, folder());
    }

    CredentialStore& store(Kind kind) {
        // The cast gives both branches the common base type; the two store classes have none that
        // the conditional operator would find by itself.
        return kind == Kind::keyring ? static_cast<CredentialStore&>(keyring_) : file_;
    }

    // Looks straight into one store, past the record and the rules of IdentityHome. Anything other
    // than a loaded identity gives nullopt, so an absent identity and one that cannot be read look
    // the same here.
    std::optional<AgentIdentity> identityIn(Kind kind) {
        LoadedIdentity loaded = loadIdentity(store(kind));
        if (AgentIdentity* identity = std::get_if<AgentIdentity>(&loaded)) {
            return std::move(*identity);
        }
        return std::nullopt;
    }

    // Reads the record through the file store, where it is kept even when it names the keyring. A
    // record that is missing or cannot be read gives an empty string.
    std::string recorded() {
        const StoredValue value = file_.read(IdentityHome::kRecordAccount);
        const SecretBytes* bytes = std::get_if<SecretBytes>(&value);
        return bytes ? std::string(bytes->view().begin(), bytes->view().end()) : std::string();
    }

    // A new identity stored in `kind` as an agent would, the record included.
    AgentIdentity createIn(Kind kind) {
        // Offering the keyring exactly when it is wanted steers a new installation to `kind`. This
        // works only with both stores empty and no record, so callers run it right after reset().
        IdentityResult result = home(kind == Kind::keyring).loadOrCreate();
        const FoundIdentity* found = foundIn(result);
        EXPECT_TRUE(found && found->store == kind);
        // `found` points to const, so the identity is moved out through `result` instead. After a
        // failed expectation a new identity is returned just to have a value, and later
        // comparisons with it will fail.
        return found ? std::move(std::get<FoundIdentity>(result).identity) : generateIdentity();
    }

    // Sets when the identity file was last written, relative to now.
    void setFileWritten(std::chrono::seconds fromNow) {
        const auto when = std::chrono::system_clock::now() + fromNow;
        // The first entry is the access time and the second the modification time. Both are set,
        // in whole seconds.
        const timespec times[2] = {
            {std::chrono::system_clock::to_time_t(when), 0},
            {std::chrono::system_clock::to_time_t(when), 0},
        };
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / kIdentityAccount).c_str(), times, 0), 0);
    }

    test::TempFolder temp_;
    SecretServiceStore keyring_;
    // Calls folder(), which needs temp_, so temp_ has to stay declared above it.
    FileCredentialStore file_{folder()};
};

TEST_F(IdentityHomeTest, ANewInstallationUsesTheKeyringOnADesktopAndTheFileWithout) {
    // Both checks on the stores matter: the expected one holds the identity, and the other stays
    // empty, so that a new installation never starts out with two.
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "session bus with a keyring" : "no session bus");
        reset();
        const Kind expected = offered ? Kind::keyring : Kind::file;
        IdentityResult result = home(offered).loadOrCreate();
        const FoundIdentity* found = foundIn(result);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->store, expected);
        EXPECT_TRUE(found->notice.empty());
        EXPECT_EQ(recorded(), nameOf(expected));
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), offered ? 1u : 0u);
        EXPECT_EQ(identityIn(Kind::file).has_value(), !offered);
        // Checked before the next line dereferences a second lookup.
        ASSERT_TRUE(identityIn(expected));
        EXPECT_TRUE(sameIdentity(*identityIn(expected), found->identity));
    }
}

// Whether a session bus offers the keyring matters only until the identity
// is first stored.
TEST_F(IdentityHomeTest, EveryWayOfStartingUsesTheRecordedStore) {
    for (const bool createdOnDesktop : {true, false}) {
        reset();
        // Stores the identity and its record once. Both starts below must then find it, including
        // the one where the presence of a session bus is the opposite of what it was at creation.
        const AgentIdentity created = createIn(createdOnDesktop ? Kind::keyring : Kind::file);
        for (const bool offered : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "created " << (createdOnDesktop ? "with" : "without")
                         << " a keyring, started " << (offered ? "with" : "without"));
            IdentityResult result = home(offered).loadOrCreate();
            ASSERT_TRUE(foundIn(result));
            EXPECT_TRUE(sameIdentity(foundIn(result)->identity, created));
        }
        // One identity in the store it was created in and none in the other: no start made a
        // second one.
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), createdOnDesktop ? 1u : 0u);
        EXPECT_EQ(identityIn(Kind::file).has_value(), !createdOnDesktop);
    }
}

// A locked keyring that holds, or may hold, the identity is waited for:
// nothing new is made anywhere, and once unlocked the stored one is back.
TEST_F(IdentityHomeTest, ALockedKeyringIsWaitedForNeverReplaced) {
    struct Case {
        const char* name;
        bool identityInKeyring;
        bool identityInFile;
        bool recorded;
    };
    // The flags describe what is there before the keyring is locked. In the second case the file's
    // identity is generated separately, so it differs from the keyring's and would be the wrong
    // one to fall back on without a word.
    const Case cases[] = {
        {"recorded, holding the identity", true, false, true},
        {"unrecorded, beside a file that holds one", true, true, false},
        {"a new installation", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        std::optional<AgentIdentity> inKeyring;
        // All of the setting up comes before the lock, since creating an identity in the keyring
        // needs it open.
        if (c.identityInKeyring) {
            inKeyring = createIn(Kind::keyring);
        }
        if (c.identityInFile) {
            ASSERT_TRUE(saveIdentity(file_, generateIdentity()));
        }
        if (!c.recorded) {
            // In the new installation there is no record to remove, so remove() has to succeed for
            // an absent item as well.
            ASSERT_TRUE(file_.remove(IdentityHome::kRecordAccount));
        }
        const std::string recordBefore = recorded();
        ASSERT_TRUE(test::lockKeyring());

        // Several starts in a row, since giving up on the keyring after a few tries would be as
        // bad as doing so at once.
        for (int attempt = 0; attempt < 3; ++attempt) {
            IdentityResult waiting = home(true).loadOrCreate();
            const auto* unavailable = std::get_if<IdentityUnavailable>(&waiting);
            ASSERT_TRUE(unavailable);
            EXPECT_EQ(unavailable->store, Kind::keyring);
            EXPECT_NE(unavailable->text.find("llavero"), std::string::npos) << unavailable->text;
        }
        // Neither store may have gained or lost anything during the wait, and the record must not
        // have been written or changed.
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), c.identityInKeyring ? 1u : 0u);
        EXPECT_EQ(identityIn(Kind::file).has_value(), c.identityInFile);
        EXPECT_EQ(recorded(), recordBefore);

        ASSERT_TRUE(test::unlockKeyring());
        IdentityResult result = home(true).loadOrCreate();
        ASSERT_TRUE(foundIn(result));
        // Only the recorded case has a certain answer. The second holds two identities written
        // moments apart and no record to choose between them, and the third had none before.
        if (c.identityInKeyring && c.recorded) {
            EXPECT_TRUE(sameIdentity(foundIn(result)->identity, *inKeyring));
        }
        // In the new installation this is the identity made just now, as the wait is over; in the
        // other cases it is the one that was there.
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 1u);
    }
}

// Installations from before the record may hold two identities: the
// recorded one, or else the one written last, is kept and none is made.
TEST_F(IdentityHomeTest, OfTwoDifferentIdentitiesTheRecordedOrTheNewestIsKept) {
    struct Case {
        const char* name;
        std::optional<Kind> record;
        std::chrono::seconds fileWritten;  // relative to the keyring's, now
        Kind kept;
    };
    using std::chrono::hours;
    // The last two cases put the record against the write times, so they show that the record wins
    // even when the other store's identity is newer.
    const Case cases[] = {
        {"no record, the keyring's newer", std::nullopt, -hours(1), Kind::keyring},
        {"no record, the file's newer", std::nullopt, hours(1), Kind::file},
        {"recorded file, the keyring's newer", Kind::file, -hours(1), Kind::file},
        {"recorded keyring, the file's newer", Kind::keyring, hours(1), Kind::keyring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        const AgentIdentity inKeyring = generateIdentity();
        const AgentIdentity inFile = generateIdentity();
        // Saved through the stores directly, not through IdentityHome, which would have recorded
        // its choice and left no conflict to settle.
        ASSERT_TRUE(saveIdentity(keyring_, inKeyring));
        ASSERT_TRUE(saveIdentity(file_, inFile));
        // Only the file's time is shifted. The keyring item was written just now, so an hour back
        // makes the file the older one and an hour ahead the newer.
        setFileWritten(c.fileWritten);
        if (c.record) {
            ASSERT_TRUE(file_.replace(IdentityHome::kRecordAccount, toBytes(nameOf(*c.record))));
        }

        IdentityResult result = home(true).loadOrCreate();
        const FoundIdentity* found = foundIn(result);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->store, c.kept);
        EXPECT_TRUE(sameIdentity(found->identity, c.kept == Kind::keyring ? inKeyring : inFile));
        // A choice made by age is written down as well, so it is made once and later starts follow
        // the record.
        EXPECT_EQ(recorded(), nameOf(c.kept));
        if (c.record) {
            EXPECT_TRUE(found->notice.empty()) << found->notice;
        } else {
            // Said plainly: both places, and which one is used.
            EXPECT_NE(found->notice.find("dos identidades distintas"), std::string::npos);
            EXPECT_NE(found->notice.find("el llavero"), std::string::npos);
            EXPECT_NE(found->notice.find(folder().string()), std::string::npos);
        }
        // Nothing rewritten, nothing new: the same two, and the same one next time.
        EXPECT_TRUE(sameIdentity(*identityIn(Kind::keyring), inKeyring));
        EXPECT_TRUE(sameIdentity(*identityIn(Kind::file), inFile));
        // Started without a keyring on offer and still the same identity. The notice is gone
        // because the store is on record by now.
        IdentityResult again = home(false).loadOrCreate();
        ASSERT_TRUE(foundIn(again));
        EXPECT_TRUE(sameIdentity(foundIn(again)->identity, found->identity));
        EXPECT_TRUE(foundIn(again)->notice.empty());
    }
}

// A move stopped after any of its steps, as a killed process stops, leaves
// the one identity usable, from whichever store the record names.
TEST_F(IdentityHomeTest, AMoveStoppedAfterAnyStepLeavesOneUsableIdentity) {
    // The last entry, without a value, is the move that runs to its end.
    const std::optional<MoveStep> stops[] = {MoveStep::written, MoveStep::readBack,
                                             MoveStep::recorded, std::nullopt};
    for (const Kind from : {Kind::keyring, Kind::file}) {
        const Kind to = from == Kind::keyring ? Kind::file : Kind::keyring;
        for (const std::optional<MoveStep> stop : stops) {
            SCOPED_TRACE(testing::Message()
                         << nameOf(from) << " to " << nameOf(to) << ", stopped after step "
                         << (stop ? static_cast<int>(*stop) : -1));
            reset();
            const AgentIdentity identity = createIn(from);
            // The callback says whether to go on after each step. With a stop of `readBack` it
            // returns false at that step; with no stop the comparison is true for every step. A
            // move cut short after its record is written still counts as not done.
            const IdentityMove move =
                home(true).moveTo(to, [stop](MoveStep step) { return step != stop; });
            EXPECT_EQ(move.done, !stop) << move.text;

            // Started afterwards either way, it finds the same identity.
            for (const bool offered : {true, false}) {
                IdentityResult result = home(offered).loadOrCreate();
                ASSERT_TRUE(foundIn(result));
                EXPECT_TRUE(sameIdentity(foundIn(result)->identity, identity));
                EXPECT_TRUE(foundIn(result)->notice.empty());
            }
            // The record is the turning point. From keyring to file, a stop after `written` or
            // `readBack` leaves "keyring" in use, while a stop after `recorded`, or no stop, means
            // "file".
            const Kind used = stop && stop != MoveStep::recorded ? from : to;
            EXPECT_EQ(recorded(), nameOf(used));
            for (const Kind kind : {Kind::keyring, Kind::file}) {
                // A stopped move may leave a copy in each store. That is fine as long as both are
                // the same identity, as then there is nothing to choose between.
                if (std::optional<AgentIdentity> there = identityIn(kind)) {
                    EXPECT_TRUE(sameIdentity(*there, identity)) << nameOf(kind);
                }
            }
            // Only the full move takes the identity out of its old store, and its text then names
            // the new place.
            if (!stop) {
                EXPECT_FALSE(identityIn(from).has_value());
                EXPECT_NE(move.text.find(home(true).placeOf(to)), std::string::npos);
            }
        }
    }
}

TEST_F(IdentityHomeTest, AMoveIntoALockedKeyringFailsAndLeavesTheFileInUse) {
    const AgentIdentity identity = createIn(Kind::file);
    ASSERT_TRUE(test::lockKeyring());
    const IdentityMove move = home(true).moveTo(Kind::keyring);
    // Unlocked again before the checks, so that the count and the new start below see the keyring
    // as it is and not an obstacle of the test's own making.
    ASSERT_TRUE(test::unlockKeyring());
    EXPECT_FALSE(move.done);
    // The text names the folder, where the identity still is.
    EXPECT_NE(move.text.find(folder().string()), std::string::npos) << move.text;
    EXPECT_EQ(recorded(), "file");
    EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 0u);
    IdentityResult result = home(true).loadOrCreate();
    ASSERT_TRUE(foundIn(result));
    EXPECT_TRUE(sameIdentity(foundIn(result)->identity, identity));
}

TEST_F(IdentityHomeTest, AMoveToWhereTheIdentityIsOrWithNoneYetOnlyRecords) {
    // With no identity yet there is nothing to carry over, so the move just sets the record and
    // the keyring stays empty. It succeeds although no keyring is offered.
    const IdentityMove first = home(false).moveTo(Kind::keyring);
    EXPECT_TRUE(first.done);
    EXPECT_EQ(recorded(), "keyring");
    EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 0u);
    // Created without a session bus, it still goes where it was moved.
    IdentityResult result = home(false).loadOrCreate();
    ASSERT_TRUE(foundIn(result));
    EXPECT_EQ(foundIn(result)->store, Kind::keyring);
    // A reference into `result`, which must therefore stay alive and unmoved until the comparison
    // at the end.
    const AgentIdentity& created = foundIn(result)->identity;
    const IdentityMove again = home(true).moveTo(Kind::keyring);
    EXPECT_TRUE(again.done);
    EXPECT_TRUE(sameIdentity(*identityIn(Kind::keyring), created));
}

// Emptied by hand or a new keyring: the identity the other store holds is
// still the one clients know.
TEST_F(IdentityHomeTest, ARecordedStoreWithoutTheIdentityGivesWayToTheOtherOne) {
    // Builds a record that says "file" while only the keyring holds the identity: create in the
    // file, copy to the keyring, then delete the file's item.
    const AgentIdentity identity = createIn(Kind::file);
    ASSERT_TRUE(saveIdentity(keyring_, identity));
    ASSERT_TRUE(file_.remove(kIdentityAccount));
    ASSERT_TRUE(file_.replace(IdentityHome::kRecordAccount, toBytes("file")));

    IdentityResult result = home(true).loadOrCreate();
    ASSERT_TRUE(foundIn(result));
    EXPECT_EQ(foundIn(result)->store, Kind::keyring);
    EXPECT_TRUE(sameIdentity(foundIn(result)->identity, identity));
    // The switch is not silent: the user gets a notice, and the record is corrected to the store
    // that was really used.
    EXPECT_FALSE(foundIn(result)->notice.empty());
    EXPECT_EQ(recorded(), "keyring");
}

TEST_F(IdentityHomeTest, ARecordItCannotReadIsReportedAndLeftAsItIs) {
    createIn(Kind::file);
    // This word is neither "keyring" nor "file", so it names no store. Guessing one could bring a
    // second identity into being, so both loading and moving must refuse.
    ASSERT_TRUE(file_.replace(IdentityHome::kRecordAccount, toBytes("llavero")));
    IdentityResult result = home(true).loadOrCreate();
    const auto* unavailable = std::get_if<IdentityUnavailable>(&result);
    ASSERT_TRUE(unavailable);
    // The text gives the full path of the record, so that the user can find what to mend.
    EXPECT_NE(unavailable->text.find((folder() / IdentityHome::kRecordAccount).string()),
              std::string::npos)
        << unavailable->text;
    EXPECT_FALSE(home(true).moveTo(Kind::keyring).done);
    EXPECT_EQ(recorded(), "llavero");
    EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 0u);
}

// Where others may have put something, or taken the identity away, none is
// made: the user is told which path and why.
TEST_F(IdentityHomeTest, NoIdentityIsMadeWhereTheFileStoreCannotBeTrusted) {
    const fs::path item = folder() / kIdentityAccount;
    // The permissions are set explicitly because those from create_directory depend on the umask.
    // The folder thus starts out private, and what a case adds is the only thing wrong with it.
    auto privateFolder = [&] {
        fs::create_directory(folder());
        fs::permissions(folder(), fs::perms(0700));
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        fs::path where;
        std::string why;
    };
    // `where` is the path the message must blame: the folder itself in the first case, the
    // identity's own path in the other two.
    const Case cases[] = {
        {"a folder anyone may write",
         [&] {
             privateFolder();
             fs::permissions(folder(), fs::perms(0777));
         },
         folder(), "otros usuarios pueden escribir en ella"},
        {"a FIFO in the identity's place",
         [&] {
             privateFolder();
             ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
         },
         item, "no es un archivo normal"},
        {"a link in the identity's place",
         [&] {
             privateFolder();
             // The link's target does not exist. A store that followed the link when writing would
             // create it, which the last check of the loop would notice.
             fs::create_symlink(temp_.path() / "elsewhere", item);
         },
         item, "es un enlace simbólico"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.plant();
        // With no keyring on offer, a new installation has only the file store to go to, so the
        // refusal cannot be avoided by using the other one.
        IdentityResult result = home(false).loadOrCreate();
        const auto* unavailable = std::get_if<IdentityUnavailable>(&result);
        ASSERT_TRUE(unavailable);
        EXPECT_EQ(unavailable->text,
                  "La identidad guardada en " + folder().string() +
                      " no se usa: " + c.where.string() + " " + c.why +
                      ". Solo tú debes poder escribir en esa carpeta y en las de encima, y leer "
                      "sus archivos.");
        // symlink_status looks at the entry itself and not at what a link leads to. The entry may
        // be absent, a FIFO or a link, but not a regular file, which would mean an identity had
        // been written.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(item)));
        // No record either, so the refused attempt does not tie the next start to this store.
        EXPECT_FALSE(fs::exists(folder() / IdentityHome::kRecordAccount));
        EXPECT_FALSE(fs::exists(temp_.path() / "elsewhere"));
    }
}

}  // namespace
}  // namespace kelomar
