#include "session/hello.h"

#include <gtest/gtest.h>

namespace kelomar {
namespace {

std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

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

}  // namespace
}  // namespace kelomar
