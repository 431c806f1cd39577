// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "agent/agent_identity.h"
#include "agent/identity_home.h"
#include "platform/file_credential_store.h"
#include "platform/secret_service_store.h"
#include "support/agent/same_identity.h"
#include "support/environment/keyring_items.h"
#include "support/environment/temp_folder.h"

// Checks that a generated agent identity is well formed and that a credential store keeps exactly
// one of it. The store tests run once against a file store and once against the secret service:
// they change the store through the identity functions, then read it back and count its items from
// outside. The kill test starts the saver program, waits for its first byte, kills it after a
// random delay and expects one loadable identity in the same store. SetUp must choose the store
// first, since the test bodies use store_ without a null check.
extern char** environ;

namespace kelomar {
namespace {

namespace fs = std::filesystem;

bool isLowercaseHex(const std::string& text, std::size_t length) {
    // The length test is needed besides the digits: all_of is true for an empty string, so without
    // it an empty text would pass for 32 digits.
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

using test::sameIdentity;

// The identity a load found, if any.
const AgentIdentity* identityIn(const LoadedIdentity& loaded) {
    // Null when the load ended in a StoreReadError. The pointer leads into `loaded` and must not
    // outlive it; on a temporary it is good only for a null test within the same expression.
    return std::get_if<AgentIdentity>(&loaded);
}

TEST(HexStringTest, WritesEveryByteAsTwoLowercaseDigits) {
    struct Case {
        Bytes bytes;
        std::string hex;
    };
    // 0x0F must give "0f", not "f": the leading zero keeps two digits for each byte. No bytes give
    // an empty string.
    for (const Case& c : {Case{{0x00, 0x0F, 0xA0}, "000fa0"}, Case{{}, ""}}) {
        EXPECT_EQ(hexString(c.bytes), c.hex);
    }
}

TEST(DeriveHostIdTest, IsTheStartOfTheSha256OfTheHostSecret) {
    // SHA-256 of 32 zero bytes: 66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925
    EXPECT_EQ(deriveHostId(Bytes(32, 0)), "66687aadf862bd776c8fc18b8e9f8e20");
}

TEST(GenerateIdentityTest, MakesFreshWellFormedIdentities) {
    AgentIdentity first = generateIdentity();
    AgentIdentity second = generateIdentity();
    for (const AgentIdentity* identity : {&first, &second}) {
        EXPECT_EQ(identity->psk.size(), 32u);
        EXPECT_TRUE(isLowercaseHex(identity->hostId(), 32)) << identity->hostId();
        EXPECT_EQ(identity->hostId(), deriveHostId(identity->hostSecret));
        // The token is the host secret itself in hex, so 64 digits also pin hostSecret to 32
        // bytes. The host id is derived from the same secret.
        EXPECT_TRUE(isLowercaseHex(identity->relayToken(), 64)) << identity->relayToken();
        EXPECT_EQ(identity->relayToken(), hexString(identity->hostSecret));
    }
    EXPECT_FALSE(std::ranges::equal(first.staticKey.raw(), second.staticKey.raw()));
    EXPECT_FALSE(first.psk == second.psk);
    EXPECT_FALSE(first.hostSecret == second.hostSecret);
}

enum class StoreKind { kFile, kSecretService };

const char* nameOf(StoreKind kind) {
    return kind == StoreKind::kFile ? "File" : "SecretService";
}

// Names the parameter in test listings, which otherwise show its raw bytes.
void PrintTo(StoreKind kind, std::ostream* out) {
    *out << nameOf(kind);
}

// The identity against each real store, looked at from outside the store.
class IdentityStoreTest : public testing::TestWithParam<StoreKind> {
  protected:
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so nothing uses the
    // store_ that stayed null.
    void SetUp() override {
        if (GetParam() == StoreKind::kFile) {
            store_ = std::make_unique<FileCredentialStore>(folder());
            return;
        }
        if (std::optional<std::string> reason = test::keyringUnavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        // The keyring outlives a test, unlike temp_, so items of an earlier test would change the
        // counts.
        test::clearKeyringItems();
        store_ = std::make_unique<SecretServiceStore>();
    }

    fs::path folder() const { return temp_.path() / "credentials"; }

    // The identity as the agent gets it, with the store under test chosen
    // for a new one.
    AgentIdentity loadOrCreate() {
        const bool inKeyring = GetParam() == StoreKind::kSecretService;
        SecretServiceStore keyring;
        FileCredentialStore file(folder());
        // IdentityHome takes a keyring and a file store, so the store under test goes in its own
        // slot and a local one fills the other. For kFile the callback returns false, and the new
        // identity goes to *store_.
        IdentityHome home(
            inKeyring ? *store_ : keyring, inKeyring ? file : *store_,
            [inKeyring] { return inKeyring; }, folder());
        IdentityResult result = home.loadOrCreate();
        // The ASSERT macros return without a value and cannot be used here. ADD_FAILURE marks the
        // test as failed but lets it go on, so some identity has to be returned.
        if (!std::holds_alternative<FoundIdentity>(result)) {
            ADD_FAILURE() << std::get<IdentityUnavailable>(result).text;
            return generateIdentity();
        }
        return std::move(std::get<FoundIdentity>(result).identity);
    }

    // Items holding an identity; a file store's hidden temporaries and the
    // record of the store in use do not count.
    std::size_t itemCount() const {
        if (GetParam() == StoreKind::kSecretService) {
            return test::keyringItemCount(kIdentityAccount);
        }
        return countFolderEntries([](const std::string& name) {
            return !name.starts_with('.') && name != IdentityHome::kRecordAccount;
        });
    }

    // This is 0 for the secret service whatever happens, as countFolderEntries looks only at file
    // stores.
    std::size_t temporaryCount() const {
        return countFolderEntries([](const std::string& name) { return name.starts_with('.'); });
    }

    // The first element becomes argv[0], so the saver sees argc 2 for the secret service and 3 for
    // a file store, the two forms it accepts.
    std::vector<std::string> saverCommand() const {
        if (GetParam() == StoreKind::kSecretService) {
            return {KELOMAR_IDENTITY_SAVER, "secret-service"};
        }
        return {KELOMAR_IDENTITY_SAVER, "file", folder().string()};
    }

    test::TempFolder temp_;
    std::unique_ptr<CredentialStore> store_;

  private:
    std::size_t countFolderEntries(const std::function<bool(const std::string&)>& counted) const {
        std::error_code error;
        if (GetParam() != StoreKind::kFile || !fs::exists(folder(), error)) {
            return 0;
        }
        return std::ranges::count_if(fs::directory_iterator(folder()), [&](const auto& entry) {
            return counted(entry.path().filename().string());
        });
    }
};

TEST_P(IdentityStoreTest, LoadOrCreateStoresOneItemThatLoadsBack) {
    const LoadedIdentity before = loadIdentity(*store_);
    ASSERT_TRUE(std::holds_alternative<StoreReadError>(before));
    EXPECT_EQ(std::get<StoreReadError>(before), StoreReadError::notFound);
    AgentIdentity created = loadOrCreate();

    const StoredValue stored = store_->read(kIdentityAccount);
    ASSERT_TRUE(std::holds_alternative<SecretBytes>(stored));
    EXPECT_EQ(std::get<SecretBytes>(stored).size(), AgentIdentity::kStoredSize);
    EXPECT_EQ(itemCount(), 1u);
    EXPECT_EQ(temporaryCount(), 0u);
    const LoadedIdentity loaded = loadIdentity(*store_);
    ASSERT_TRUE(identityIn(loaded));
    EXPECT_TRUE(sameIdentity(*identityIn(loaded), created));
}

TEST_P(IdentityStoreTest, WrongSizedItemIsReplacedByANewIdentity) {
    // One byte short, then one byte long. On the second pass the item replaced is the identity
    // made by the first, so a count of 1 also shows that nothing was left beside it.
    for (std::size_t size : {AgentIdentity::kStoredSize - 1, AgentIdentity::kStoredSize + 1}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(store_->replace(kIdentityAccount, randomBytes(size)));
        // A wrong size reads as notFound, the same answer that an empty store gives.
        const LoadedIdentity unusable = loadIdentity(*store_);
        ASSERT_TRUE(std::holds_alternative<StoreReadError>(unusable));
        EXPECT_EQ(std::get<StoreReadError>(unusable), StoreReadError::notFound);

        AgentIdentity created = loadOrCreate();
        const LoadedIdentity loaded = loadIdentity(*store_);
        ASSERT_TRUE(identityIn(loaded));
        EXPECT_TRUE(sameIdentity(*identityIn(loaded), created));
        EXPECT_EQ(itemCount(), 1u);
    }
}

TEST_P(IdentityStoreTest, SavingTwiceKeepsOneItemWithTheLatestIdentity) {
    ASSERT_TRUE(saveIdentity(*store_, generateIdentity()));
    AgentIdentity latest = generateIdentity();
    ASSERT_TRUE(saveIdentity(*store_, latest));

    EXPECT_EQ(itemCount(), 1u);
    EXPECT_EQ(temporaryCount(), 0u);
    const LoadedIdentity loaded = loadIdentity(*store_);
    ASSERT_TRUE(identityIn(loaded));
    EXPECT_TRUE(sameIdentity(*identityIn(loaded), latest));
}

// Starts the saver and waits until it has saved once; -1 when it does not get there.
pid_t startSaver(std::vector<std::string> command) {
    constexpr int kStartTimeoutMs = 10000;
    int ready[2];
    // O_CLOEXEC closes both pipe ends in the saver at exec; the copy that dup2 puts on its stdout
    // does not carry the flag and stays open.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of `command`, a by-value parameter, so they stay valid
    // until this function returns.
    for (std::string& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    // Spawning rather than forking: this process may be running GLib threads.
    pid_t pid = -1;
    bool spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);

    pollfd readable{ready[0], POLLIN, 0};
    char byte = 0;
    // poll also returns 1 when the saver ends early: this process has closed its own write end, so
    // the pipe hangs up. The read then gives 0, which tells that case from the ready byte.
    bool saved =
        spawned && ::poll(&readable, 1, kStartTimeoutMs) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // Testing `spawned` matters: after a failed spawn pid may still be -1, and kill(-1) signals
    // every process this one may signal. Waiting reaps the child, so no zombie stays.
    if (spawned && !saved) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The caller owns a returned pid and has to kill and reap it.
    return saved ? pid : -1;
}

TEST_P(IdentityStoreTest, KilledSaverLeavesExactlyOneValidIdentity) {
    constexpr int kRounds = 30;
    constexpr int kMaxDelayUs = 4000;  // a few saves' worth, so kills land anywhere in one
    // Each run draws other delays; the trace shows the seed on a failure so that the same delays
    // can be drawn again.
    unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        pid_t saver = startSaver(saverCommand());
        ASSERT_GT(saver, 0) << "the saver never saved an identity";
        ::usleep(static_cast<useconds_t>(delayUs(random)));
        ::kill(saver, SIGKILL);
        int status = 0;
        // Reaping comes before the store is read, so that no saver is still writing to it.
        ASSERT_EQ(::waitpid(saver, &status, 0), saver);
        // A signal does nothing to a saver that has already exited, and its status then shows an
        // exit instead of SIGKILL.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: a save failed";

        ASSERT_TRUE(identityIn(loadIdentity(*store_)));
        // A kill may leave a hidden temporary behind. itemCount passes over those, so the rounds
        // allow them.
        ASSERT_EQ(itemCount(), 1u);
    }
    // One undisturbed save must also clear away the temporaries that killed savers left.
    ASSERT_TRUE(saveIdentity(*store_, generateIdentity()));
    EXPECT_EQ(itemCount(), 1u);
    EXPECT_EQ(temporaryCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stores, IdentityStoreTest,
                         testing::Values(StoreKind::kFile, StoreKind::kSecretService),
                         [](const testing::TestParamInfo<StoreKind>& param) {
                             // gtest appends this to the test names and accepts only letters,
                             // digits and underscores in it.
                             return nameOf(param.param);
                         });

}  // namespace
}  // namespace kelomar
