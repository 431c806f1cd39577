// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <thread>

typedef struct _GCancellable GCancellable;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace kelomar {

// Tells when the Secret Service may answer differently: any signal it sends
// (a collection created, unlocked or locked, an item changed) and its name
// gaining an owner on the session bus; and once when it starts listening,
// since a change made before then sends no signal it could still hear.
// Without a session bus address it never calls.
//
// Threading: `start` once, from any thread; `onChange` runs on the watch's
// own thread, possibly many times for one change. Lifetime: the destructor
// stops the thread; no call runs after it returns.
class KeyringWatch {
  public:
    KeyringWatch();
    KeyringWatch(const KeyringWatch&) = delete;
    KeyringWatch& operator=(const KeyringWatch&) = delete;
    ~KeyringWatch();

    void start(std::function<void()> onChange);

  private:
    void run(const std::function<void()>& onChange);

    GMainContext* context_;
    GMainLoop* loop_;
    GCancellable* cancel_;
    std::thread thread_;
};

}  // namespace kelomar
