// The process's signals: SIGINT and SIGTERM are the operator's stop command, SIGHUP asks
// for the logs to be opened again (after logrotate has moved them).
#pragma once

#include <functional>

namespace ludora {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread it starts
// later, and ignores SIGPIPE (a client that goes away must not end the process). Call
// first thing in main, before any thread exists.
void BlockStopSignals();

// Waits until SIGINT or SIGTERM arrives and returns its number; calls on_hangup for
// every SIGHUP meanwhile.
int WaitForStopSignal(const std::function<void()>& on_hangup = {});

}  // namespace ludora
