// SPDX-License-Identifier: Apache-2.0
#include "agent/control_protocol.h"

#include <array>
#include <utility>

#include "common/localization.h"

namespace kelomar::control_protocol {
namespace {

// Converts between the control socket's text lines and JSON objects, for both ends. Outgoing
// requests, answers and errors all pass through line(), and incoming text through object(), which
// gives nothing for bad input instead of throwing. readRequest() then checks the verb and turns a
// failure into an Error ready for errorLine().
struct Code {
    ErrorCode code;
    std::string_view name;
};

// A new ErrorCode needs an entry here and a case in errorFor(): without the entry, nameOf() sends
// the first name, "badRequest", in its place.
constexpr std::array kCodes = {
    Code{ErrorCode::badRequest, "badRequest"},
    Code{ErrorCode::unknownVerb, "unknownVerb"},
    Code{ErrorCode::tooLong, "tooLong"},
    Code{ErrorCode::timedOut, "timedOut"},
    Code{ErrorCode::busy, "busy"},
};

std::string_view nameOf(ErrorCode code) {
    for (const Code& entry : kCodes) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return kCodes.front().name;
}

// Bytes that are not UTF-8 cannot come from a valid request, but a message
// may quote anything: replaced, never thrown over.
std::string line(const nlohmann::json& object) {
    // An indent of -1 writes no line breaks and JSON escapes those inside strings, so the final
    // "\n" is the only one and can mark the end of the message.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<nlohmann::json> object(std::string_view text) {
    // The false argument turns a syntax error into a discarded value instead of an exception.
    // Valid JSON such as [1] or 3 is still refused below, as it is not an object.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

std::variant<Request, Error> readRequest(std::string_view text) {
    std::optional<nlohmann::json> fields = object(text);
    if (!fields) {
        return errorFor(ErrorCode::badRequest);
    }
    const auto verb = fields->find("verb");
    if (verb == fields->end() || !verb->is_string()) {
        return errorFor(ErrorCode::badRequest);
    }
    // Braces evaluate from left to right, so the verb is copied out before the object it lives in
    // is moved.
    return Request{verb->get<std::string>(), std::move(*fields)};
}

Error errorFor(ErrorCode code) {
    switch (code) {
        case ErrorCode::badRequest:
            return {code, localized("La petición no es un objeto JSON con un «verb» de texto.")};
        case ErrorCode::unknownVerb:
            return {code, localized("El agente no conoce esa orden.")};
        case ErrorCode::tooLong:
            return {code, localized("La petición es demasiado larga.")};
        case ErrorCode::timedOut:
            return {code, localized("La petición no llegó entera a tiempo.")};
        case ErrorCode::busy:
            return {code, localized("El agente atiende demasiadas conexiones de control.")};
    }
    return {code, {}};
}

std::string requestLine(std::string_view verb) {
    return line({{"verb", verb}});
}

std::string requestLine(const nlohmann::json& request) {
    return line(request);
}

std::string answerLine(const nlohmann::json& answer) {
    return line(answer);
}

std::string errorLine(const Error& error) {
    return line({{"error", nameOf(error.code)}, {"message", error.message}});
}

std::string endedLine() {
    return line({{"ended", true}});
}

std::optional<nlohmann::json> readAnswer(std::string_view text) {
    return object(text);
}

std::optional<std::string> errorMessageIn(const nlohmann::json& answer) {
    const auto code = answer.find("error");
    if (code == answer.end()) {
        return std::nullopt;
    }
    const auto message = answer.find("message");
    // The message is preferred, then the code itself: {"error":"busy"} gives "busy", and
    // {"error":7} gives "7" through dump().
    const nlohmann::json& said = message != answer.end() && message->is_string() ? *message : *code;
    return said.is_string() ? said.get<std::string>()
                            : said.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelomar::control_protocol
