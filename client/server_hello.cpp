// SPDX-License-Identifier: Apache-2.0
#include "client/server_hello.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/localization.h"

namespace kelomar::client {
namespace {

// Reads the displays out of a server hello's JSON and puts a layout into words for people.
// displaysFromServerHello takes the hello all or nothing: a display of the wrong shape makes the
// whole result absent. describeDisplays prints the logical sizes through number(), which writes a
// whole value below 1e15 without a decimal part, so 1512.0 reads 1512, and others as JSON does, so
// 1512.5 stays 1512.5.
std::string number(double value) {
    const double rounded = std::round(value);
    if (rounded == value && std::abs(value) < 1e15) {
        return std::to_string(static_cast<long long>(rounded));
    }
    return nlohmann::json(value).dump();
}

}  // namespace

std::optional<DisplayLayout> displaysFromServerHello(ByteView hello) {
    // The last argument turns exceptions off: malformed JSON gives a discarded value, which fails
    // the is_object() test below.
    const nlohmann::json json = nlohmann::json::parse(hello.begin(), hello.end(), nullptr, false);
    // contains() has to come first, because operator[] on a const object requires the key to
    // exist. An empty array passes and gives a layout without displays.
    if (!json.is_object() || !json.contains("displays") || !json["displays"].is_array()) {
        return std::nullopt;
    }
    DisplayLayout layout;
    for (const nlohmann::json& item : json["displays"]) {
        if (!item.is_object()) {
            return std::nullopt;
        }
        // A missing member and one that is not a number look the same to the caller. Integers and
        // fractions both come back as double.
        auto value = [&](const char* name) -> std::optional<double> {
            const auto found = item.find(name);
            if (found == item.end() || !found->is_number()) {
                return std::nullopt;
            }
            return found->get<double>();
        };
        const auto x = value("x"), y = value("y"), width = value("width"), height = value("height");
        const auto main = item.find("main");
        // `main` must be a JSON boolean; a 1 or a "true" in quotes is refused.
        if (!x || !y || !width || !height || main == item.end() || !main->is_boolean()) {
            return std::nullopt;
        }
        // The pixel size is known as a pair, as the agent writes it, or not at all.
        auto pixelWidth = value("pixelWidth"), pixelHeight = value("pixelHeight");
        if (!pixelWidth || !pixelHeight) {
            pixelWidth.reset();
            pixelHeight.reset();
        }
        layout.displays.push_back({.x = *x,
                                   .y = *y,
                                   .width = *width,
                                   .height = *height,
                                   .main = main->get<bool>(),
                                   .pixelWidth = pixelWidth,
                                   .pixelHeight = pixelHeight});
    }
    return layout;
}

std::string describeDisplays(const DisplayLayout& layout) {
    const std::size_t count = layout.displays.size();
    if (count == 0) {
        return localized("sin pantallas");
    }
    std::string text =
        std::to_string(count) + (count == 1 ? localized(" pantalla: ") : localized(" pantallas: "));
    // The separator goes before each display but the first, so one display reads like "1 pantalla:
    // 1512×982 principal".
    for (std::size_t i = 0; i < count; ++i) {
        const RemoteDisplay& display = layout.displays[i];
        text += (i ? ", " : "") + number(display.width) + "×" + number(display.height);
        if (display.main) {
            text += localized(" principal");
        }
    }
    return text;
}

}  // namespace kelomar::client
