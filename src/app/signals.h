// The process's signals: SIGINT and SIGTERM are the operator's stop command.
#pragma once

namespace ludora {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts later, and
// ignores SIGPIPE (a client that goes away must not end the process). Call first thing
// in main, before any thread exists.
void BlockStopSignals();

// Waits until SIGINT or SIGTERM arrives and returns its number.
int WaitForStopSignal();

}  // namespace ludora
