// SPDX-License-Identifier: Apache-2.0
#include "client/remembered_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelomar::client {
namespace {

// Pins which names may be remembered and how one is made from a computer's own name. One table
// goes straight to isRememberedName; the other goes to rememberedNameFor, and each name that comes
// out is passed back to isRememberedName, so the two functions cannot drift apart on these inputs.
// `repeated` is needed because std::string's fill constructor repeats one char, and "é" is two
// bytes.
std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

TEST(RememberedNameTest, OnlyPlainVisibleNamesThatNeedNoQuoting) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"Estudio", true},
        {"Estudio-de-María", true},
        {"mac.mini_2+", true},
        {"日本のMac", true},
        {"e\u0301", true},  // a combining mark belongs to its letter
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"-x", false},
        {".hidden", false},
        {"pair", false},
        {"a/b", false},
        {"a b", false},
        {"kelomar:x", false},
        {"a&b", false},
        {"a\x1b[31m", false},
        {"a\u0085", false},  // C1 next line
        {"a\u202e", false},  // right-to-left override
        {"a\u200b", false},  // zero-width space
        {"a\xff", false},    // not UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isRememberedName(c.text), c.accepted) << c.text;
    }
}

TEST(RememberedNameTest, MadeFromTheComputersOwnName) {
    struct Case {
        std::string computerName;
        std::optional<std::string> name;
    };
    // The last accented case is 63 + 1 + 2 = 66 bytes: the bare "e" would fit as byte 64, but its
    // accent would not, so both go. "pair" is refused although its letters are plain, because
    // kelomar-connect takes that word as a command where a remembered name can also stand.
    const std::vector<Case> cases = {
        {"Estudio", "Estudio"},
        {"Estudio de María & José", "Estudio-de-María-José"},
        {"  --.Mac//", "Mac"},
        {"Mac:Studio\x1b[31m", "Mac-Studio-31m"},
        {std::string(100, 'x'), std::string(64, 'x')},
        // Cut on whole characters within 64 bytes: 32 two-byte letters, and
        // no accent torn from its letter.
        {repeated("é", 40), repeated("é", 32)},
        {std::string(63, 'a') + "e\u0301", std::string(63, 'a')},
        {"pair", std::nullopt},
        {"!!!", std::nullopt},
        {"...", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> name = rememberedNameFor(c.computerName);
        EXPECT_EQ(name, c.name) << c.computerName;
        // The cases without a name hold nullopt here, which must not be dereferenced.
        if (name) {
            EXPECT_TRUE(isRememberedName(*name)) << *name;
        }
    }
}

}  // namespace
}  // namespace kelomar::client
