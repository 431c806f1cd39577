// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelomar {

// The control socket's wire format (see ControlSocket). A client sends one
// request line; the agent answers with one line and closes. Each line is a
// JSON object and "\n", at most kMaxLine bytes with it:
//   request: {"verb":"unpair"}, with the verb's own fields beside "verb"
//   answer:  what the verb did, such as {"stored":true} (see ControlVerbs),
//            or an error: {"error":"<code>","message":"<text for the user>"}
// A verb that holds something for its client (the pairing window) keeps the
// connection open after its answer, while the client keeps it open and at
// most for the verb's time; when that passes, the agent writes endedLine()
// and closes. Closing the connection ends the hold.
// Pure functions.
namespace control_protocol {

constexpr std::size_t kMaxLine = 4096;

enum class ErrorCode {
    badRequest,   // not a JSON object with a string "verb"
    unknownVerb,  // no such verb
    tooLong,      // no "\n" within kMaxLine bytes
    timedOut,     // no whole line in time
    busy,         // too many connections at once
};

struct Request {
    std::string verb;
    // The whole object, "verb" included.
    nlohmann::json fields;
};

struct Error {
    ErrorCode code;
    std::string message;
};

// The request in `line` (without its "\n"), or why it is not one.
std::variant<Request, Error> readRequest(std::string_view line);
// The error answer for `code`, its message in the user's language.
Error errorFor(ErrorCode code);

std::string requestLine(std::string_view verb);
// `request` holds "verb" and the verb's fields.
std::string requestLine(const nlohmann::json& request);
std::string answerLine(const nlohmann::json& answer);
std::string errorLine(const Error& error);
// {"ended":true}: what a held connection last gets when its time has passed.
std::string endedLine();

// The answer in `line` (without its "\n"): a JSON object, or absent.
std::optional<nlohmann::json> readAnswer(std::string_view line);
// The message of an error answer; absent when `answer` is not one.
std::optional<std::string> errorMessageIn(const nlohmann::json& answer);

}  // namespace control_protocol
}  // namespace kelomar
