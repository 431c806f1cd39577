#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "agent/agent_identity.h"
#include "platform/file_credential_store.h"
#include "platform/keyring_items.h"
#include "platform/scoped_environment.h"
#include "platform/secret_service_store.h"

namespace kelomar {
namespace {

Bytes bytesOf(const StoredValue& stored) {
    const SecretBytes* secret = std::get_if<SecretBytes>(&stored);
    return secret ? Bytes(secret->view().begin(), secret->view().end()) : Bytes{};
}

class SecretServiceStoreTest : public testing::Test {
  protected:
    void SetUp() override {
        if (std::optional<std::string> reason = test::keyringUnavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        test::clearKeyringItems();
    }

    SecretServiceStore store_;
};

TEST_F(SecretServiceStoreTest, ReadsNothingForAnAccountNeverStored) {
    const StoredValue read = store_.read("absent.v1");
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

TEST_F(SecretServiceStoreTest, IsTheStoreMadeWhenTheServiceRuns) {
    EXPECT_TRUE(SecretServiceStore::available());
    EXPECT_NE(dynamic_cast<SecretServiceStore*>(makeCredentialStore().get()), nullptr);
}

TEST(SecretServiceAvailabilityTest, FileStoreIsMadeWithoutAReachableBus) {
    const char* const addresses[] = {nullptr, "", "unix:path=/nonexistent/bus"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address ? address : "unset");
        test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_FALSE(SecretServiceStore::available());
        EXPECT_NE(dynamic_cast<FileCredentialStore*>(makeCredentialStore().get()), nullptr);
    }
}

}  // namespace
}  // namespace kelomar
