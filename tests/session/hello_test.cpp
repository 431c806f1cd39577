// SPDX-License-Identifier: Apache-2.0
#include "session/hello.h"

#include <gtest/gtest.h>

namespace kelomar {
namespace {

// Checks how deviceNameFromHello turns the raw bytes of a JSON hello into a name fit to show, or
// into nullopt. The tests cover in turn which JSON is accepted, the cut at 64 characters, the
// replacement of control characters and the bound in bytes. Long inputs are built by repeating one
// piece, which may itself be several code points.
std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// One value that is not a string spoils the whole hello, even under another key: "build":15 loses
// the valid name "iPhone". Invalid UTF-8 gives nullopt as well.
TEST(Hello, DeviceNameComesOnlyFromAnObjectOfStrings) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"device":"iPad de Ana"})", "iPad de Ana"},
        {R"({"device":"iPhone","model":"15"})", "iPhone"},
        {R"({"model":"15"})", std::nullopt},
        {R"({"device":"iPhone","build":15})", std::nullopt},
        {R"({"device":"iPhone","extra":{"a":"b"}})", std::nullopt},
        {R"({"device":7})", std::nullopt},
        {R"(["device","iPhone"])", std::nullopt},
        {R"("iPhone")", std::nullopt},
        {"{}", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"{\"device\":\"\xff\xfe\"}", std::nullopt},
    };
    for (const auto& [hello, name] : cases) {
        EXPECT_EQ(deviceNameFromHello(asBytes(hello)), name) << hello;
    }
}

// The family emoji takes 18 bytes, so 64 of them keep 1,152 bytes. The byte bound must stay at
// least that large for this row to pass.
TEST(Hello, LongNamesAreCutTo64CharactersNotBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {repeat("a", 70), repeat("a", 64)},
        {repeat("é", 70), repeat("é", 64)},
        // A thumbs-up with a skin tone is two code points and one character.
        {repeat("👍🏽", 70), repeat("👍🏽", 64)},
        // A family emoji joined with zero-width joiners is one character.
        {repeat("👨‍👩‍👧", 65), repeat("👨‍👩‍👧", 64)},
        {repeat("b", 64), repeat("b", 64)},
    };
    for (const auto& [name, cut] : cases) {
        const std::string hello = R"({"device":")" + name + R"("})";
        EXPECT_EQ(deviceNameFromHello(asBytes(hello)), cut) << name;
    }
}

TEST(Hello, DeviceNamesCannotActOnWhatShowsThem) {
    // U+FFFD, the replacement character, in UTF-8. One stands in for each replaced code point.
    const std::string replaced = "\xEF\xBF\xBD";
    // The doubled backslashes leave a JSON escape in the hello, so the control character appears
    // only after parsing. Written raw, it would already make the JSON invalid.
    const std::pair<std::string, std::string> cases[] = {
        {"iPad\\u001b[2J\\u001b]0;owned\\u0007",
         "iPad" + replaced + "[2J" + replaced + "]0;owned" + replaced},
        {"a\\nb\\rc\\td", "a" + replaced + "b" + replaced + "c" + replaced + "d"},
        {"del\\u007f c1\\u009b", "del" + replaced + " c1" + replaced},
        {"line\\u2028para\\u2029", "line" + replaced + "para" + replaced},
        {"\\u202egnp.exe", replaced + "gnp.exe"},
        {"\\u2066iso\\u2069 \\u202aemb\\u202c",
         replaced + "iso" + replaced + " " + replaced + "emb" + replaced},
        {"Zoë’s iPad 👍🏽", "Zoë’s iPad 👍🏽"},
    };
    for (const auto& [escaped, shown] : cases) {
        const std::string hello = R"({"device":")" + escaped + R"("})";
        EXPECT_EQ(deviceNameFromHello(asBytes(hello)), shown) << escaped;
    }
}

TEST(Hello, OneCharacterWithEndlessMarksIsCutToTheByteBound) {
    // "a" carrying 10,000 combining acute accents is a single character.
    const std::string heavy = "a" + repeat("\u0301", 10'000);
    // The heavy character is 20,001 bytes and is dropped whole, never split. When nothing is left
    // before it, the result is nullopt, not an empty name.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {heavy, std::nullopt},
        {"ok " + heavy, "ok "},
        {repeat("b", 63) + heavy, repeat("b", 63)},
    };
    for (const auto& [name, cut] : cases) {
        const std::string hello = R"({"device":")" + name + R"("})";
        const std::optional<std::string> kept = deviceNameFromHello(asBytes(hello));
        EXPECT_EQ(kept, cut);
        EXPECT_LE(kept.value_or("").size(), kMaxDeviceNameBytes);
    }
    // "a" takes 1 byte and the accented "b" 3, so a bound of 3 keeps only "a", while 4 fits both
    // exactly.
    EXPECT_EQ(firstCharacters("ab\u0301c", 64, 3), "a");
    EXPECT_EQ(firstCharacters("ab\u0301c", 64, 4), "ab\u0301");
}

}  // namespace
}  // namespace kelomar
