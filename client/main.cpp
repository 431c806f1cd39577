// SPDX-License-Identifier: Apache-2.0
// kelomar-connect: local VNC viewers reach a paired computer through its agent.
#include <iostream>
#include <string>
#include <vector>

#include "client/run_connect.h"
#include "common/localization.h"

int main(int argc, char** argv) {
    kelomar::installEnvironmentLocalization();
    return kelomar::client::runConnect(std::vector<std::string>(argv + 1, argv + argc), std::cin,
                                       std::cout, std::cerr);
}
