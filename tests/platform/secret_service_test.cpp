// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "agent/agent_identity.h"
#include "platform/secret_service_store.h"
#include "support/environment/keyring_items.h"
#include "support/environment/scoped_environment.h"

namespace kelomar {
namespace {

// A read error comes out as empty Bytes, the same as a stored value of no bytes. Where that
// difference matters, check which alternative is held first, as StoresBinaryValuesUnchanged does.
Bytes bytesOf(const StoredValue& stored) {
    const SecretBytes* secret = std::get_if<SecretBytes>(&stored);
    return secret ? Bytes(secret->view().begin(), secret->view().end()) : Bytes{};
}

class SecretServiceStoreTest : public testing::Test {
  protected:
    // A skip in SetUp also skips the test's body, and it returns at once, so nothing is cleared
    // without a keyring. Clearing comes before each test, not after it, so what a failed test left
    // behind does not reach the next one.
    void SetUp() override {
        if (std::optional<std::string> reason = test::keyringUnavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        test::clearKeyringItems();
    }

    // Built before SetUp runs, so constructing a store has to work even where the keyring turns
    // out to be unavailable.
    SecretServiceStore store_;
};

TEST_F(SecretServiceStoreTest, ReadsNothingForAnAccountNeverStored) {
    const StoredValue read = store_.read("absent.v1");
    // Has to stop the test when it fails, because std::get throws when the variant holds the other
    // alternative.
    ASSERT_TRUE(std::holds_alternative<StoreReadError>(read));
    EXPECT_EQ(std::get<StoreReadError>(read), StoreReadError::notFound);
}

TEST_F(SecretServiceStoreTest, StoresBinaryValuesUnchanged) {
    SecretBytes random = randomBytes(96);
    const std::vector<Bytes> values = {
        {},
        {0x00},
        {0x00, 0xFF, 0xC3, 0x28, 0x00},  // NULs and invalid UTF-8
        Bytes(random.view().begin(), random.view().end()),
        Bytes(4096, 0xA5),
    };
    // All values go to the same account, so from the second pass on each write also replaces a
    // value of another length.
    for (const Bytes& value : values) {
        SCOPED_TRACE(value.size());
        ASSERT_TRUE(store_.replace("value.v1", value));
        const StoredValue read = store_.read("value.v1");
        ASSERT_TRUE(std::holds_alternative<SecretBytes>(read));
        EXPECT_EQ(bytesOf(read), value);
    }
}

TEST_F(SecretServiceStoreTest, ReplaceUpdatesTheOneItemOfAnAccount) {
    ASSERT_TRUE(store_.replace("value.v1", toBytes("old")));
    ASSERT_TRUE(store_.replace("value.v1", toBytes("new")));
    // Counts in the keyring itself, because a read alone would not show a second item left under
    // the same account.
    EXPECT_EQ(test::keyringItemCount("value.v1"), 1u);
    EXPECT_EQ(bytesOf(store_.read("value.v1")), toBytes("new"));
}

TEST_F(SecretServiceStoreTest, AccountsAreSeparateItems) {
    ASSERT_TRUE(store_.replace("first.v1", toBytes("one")));
    ASSERT_TRUE(store_.replace("second.v1", toBytes("two")));
    EXPECT_EQ(test::keyringItemCount("first.v1"), 1u);
    EXPECT_EQ(test::keyringItemCount("second.v1"), 1u);
    EXPECT_EQ(bytesOf(store_.read("first.v1")), toBytes("one"));
    EXPECT_EQ(bytesOf(store_.read("second.v1")), toBytes("two"));
}

TEST_F(SecretServiceStoreTest, RemoveDeletesTheItemAndIsDoneWhenThereIsNone) {
    ASSERT_TRUE(store_.replace("value.v1", toBytes("one")));
    ASSERT_TRUE(store_.replace("other.v1", toBytes("two")));
    EXPECT_TRUE(store_.remove("value.v1"));
    EXPECT_EQ(test::keyringItemCount("value.v1"), 0u);
    EXPECT_EQ(test::keyringItemCount("other.v1"), 1u);
    // The second removal finds no item and still reports success: what counts is that nothing is
    // stored afterwards.
    EXPECT_TRUE(store_.remove("value.v1"));
}

TEST_F(SecretServiceStoreTest, TellsWhenAnItemWasWritten) {
    // Rounded down because the time told may be in whole seconds. An item written at 10.7 s would
    // then say 10, which is earlier than an unrounded start of 10.6.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    EXPECT_FALSE(store_.writtenAt("value.v1"));
    ASSERT_TRUE(store_.replace("value.v1", toBytes("one")));
    const auto written = store_.writtenAt("value.v1");
    ASSERT_TRUE(written);
    EXPECT_GE(*written, before);
    EXPECT_LE(*written, std::chrono::system_clock::now());
}

// Nothing may prompt: a locked item says locked, a locked collection takes
// nothing, and both come back once the user unlocks.
TEST_F(SecretServiceStoreTest, ALockedCollectionIsReportedNeverPromptedFor) {
    ASSERT_TRUE(store_.replace("value.v1", toBytes("kept")));
    ASSERT_TRUE(test::lockKeyring());
    // The results are only collected while the keyring is locked and are checked after the unlock.
    // An assertion that failed in between would leave the keyring locked for the tests that
    // follow.
    const StoredValue locked = store_.read("value.v1");
    const bool replaced = store_.replace("value.v1", toBytes("other"));
    const bool removed = store_.remove("value.v1");
    ASSERT_TRUE(test::unlockKeyring());

    ASSERT_TRUE(std::holds_alternative<StoreReadError>(locked));
    EXPECT_EQ(std::get<StoreReadError>(locked), StoreReadError::locked);
    EXPECT_FALSE(replaced);
    // Unlike an item that is not there, one that is locked must not be reported as removed.
    EXPECT_FALSE(removed);
    EXPECT_EQ(bytesOf(store_.read("value.v1")), toBytes("kept"));
}

// Walks through the ways a bus can be out of reach, from a variable that is not set to a socket
// path that does not exist.
TEST(SecretServiceAvailabilityTest, NoneWithoutAReachableBus) {
    const char* const addresses[] = {nullptr, "", "unix:path=/nonexistent/bus"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address ? address : "unset");
        test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_FALSE(SecretServiceStore::available());
    }
}

TEST(SecretServiceAvailabilityTest, WithoutABusAddressEveryCallFailsAtOnce) {
    // Declared before the store, so the address is already gone when the store is built and stays
    // so until it is destroyed.
    test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    SecretServiceStore store;
    const StoredValue read = store.read("value.v1");
    ASSERT_TRUE(std::holds_alternative<StoreReadError>(read));
    // Not notFound: without a bus nobody can say whether the item exists, and a caller must not
    // take the failure for an account that was never stored.
    EXPECT_EQ(std::get<StoreReadError>(read), StoreReadError::unreadable);
    EXPECT_FALSE(store.replace("value.v1", toBytes("one")));
    EXPECT_FALSE(store.remove("value.v1"));
}

}  // namespace
}  // namespace kelomar
