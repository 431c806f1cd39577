#include "session/hello.h"

#include <utf8proc.h>

#include <nlohmann/json.hpp>

namespace kelomar {

std::string firstCharacters(const std::string& text, std::size_t count) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    std::size_t characters = 0;
    utf8proc_ssize_t offset = 0;
    while (offset < size) {
        utf8proc_int32_t codepoint = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + offset, size - offset, &codepoint);
        if (length <= 0) {
            break;  // not UTF-8 from here on
        }
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) {
            if (characters == count) {
                break;
            }
            ++characters;
        }
        previous = codepoint;
        offset += length;
    }
    return text.substr(0, static_cast<std::size_t>(offset));
}

std::optional<std::string> deviceNameFromHello(ByteView hello) {
    const nlohmann::json object = nlohmann::json::parse(hello.begin(), hello.end(), nullptr,
                                                        /*allow_exceptions=*/false);
    if (!object.is_object() || object.empty()) {
        return std::nullopt;
    }
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) {
            return std::nullopt;
        }
    }
    const auto device = object.find("device");
    if (device == object.end()) {
        return std::nullopt;
    }
    return firstCharacters(device->get<std::string>(), kMaxDeviceNameLength);
}

}  // namespace kelomar
