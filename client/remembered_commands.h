// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <iosfwd>
#include <string>
#include <variant>

#include "client/connect_arguments.h"
#include "client/pairing_link.h"

namespace kelomar::client {

// kelomar-connect's commands around the computers it remembers (see
// RememberedComputers, kept under rememberedComputersFolder()). Each says
// what it did on `out`, what went wrong on `err`, never the link, and gives
// the exit code of run_connect.h. Blocking; one thread.

// pair: reads a link from `arguments.linkFile` or else the first line of
// `in`, after a prompt on `err` when `prompt`, and remembers the computer
// under `arguments.as` or a name made from its own.
int pairComputer(const ConnectArguments& arguments, std::istream& in, bool prompt,
                 std::ostream& out, std::ostream& err);

// --list: the remembered names, one a line.
int listComputers(std::ostream& out, std::ostream& err);

// --forget NAME.
int forgetComputer(const std::string& name, std::ostream& out, std::ostream& err);

// The computer to serve viewers for: the link given as an argument (with a
// warning that others can read it), the one in `arguments.linkFile`, the one
// remembered under `arguments.computer`, or else the only one remembered.
// The exit code when there is none.
std::variant<PairingLink, int> computerToServe(const ConnectArguments& arguments,
                                               std::ostream& err);

}  // namespace kelomar::client
