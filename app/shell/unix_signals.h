// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace kelomar {

// Turns SIGTERM and SIGINT into `quitRequested`, emitted on the event loop
// of the thread that creates the object. The signal handlers only write the
// signal's number to a pipe; signals caught before the object exists wait
// there for it. Handlers, not a blocked mask, so that programs this one
// starts (the desktop's settings) keep the usual reactions to these signals.
//
// Threading: create on the main thread, after `catchSignals`. Lifetime: one
// object at a time; the handlers stay installed until the process ends.
class UnixSignals : public QObject {
    Q_OBJECT

  public:
    // Installs the handlers. Call once, first thing in main: from then on
    // none of these signals ends the process behind the agent's back.
    static void catchSignals();

    explicit UnixSignals(QObject* parent = nullptr);

  signals:
    void quitRequested();

  private:
    void readPending();

    QSocketNotifier notifier_;
};

}  // namespace kelomar
