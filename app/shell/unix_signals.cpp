// SPDX-License-Identifier: Apache-2.0
#include "shell/unix_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kelomar {
namespace {

// The pipe from the handlers to the event loop: [0] read, [1] write.
int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe drops the signal: as many are already waiting.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

void UnixSignals::catchSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGTERM, SIGINT}) {
        ::sigaction(number, &action, nullptr);
    }
}

UnixSignals::UnixSignals(QObject* parent)
    : QObject(parent), notifier_(signalPipe[0], QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &UnixSignals::readPending);
}

void UnixSignals::readPending() {
    unsigned char number = 0;
    while (::read(signalPipe[0], &number, 1) == 1) {
        emit quitRequested();
    }
}

}  // namespace kelomar
