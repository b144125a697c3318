// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A fault signal, std::terminate or an exit on a modelled thread, and the
// failure it becomes.

#ifndef ZYLO_CHECK_SRC_THREADS_CRASH_H
#define ZYLO_CHECK_SRC_THREADS_CRASH_H

namespace zylo::check::engine {

struct Session;

// While one lives, on the exploring thread: a fault signal or std::terminate
// on the running modelled thread fails the execution as a crash; on any
// other thread it goes to the handler there was before, which is back once
// this one is gone.
class CrashWatch {
  public:
    explicit CrashWatch(const Session& s);
    ~CrashWatch();
    CrashWatch(const CrashWatch&) = delete;
    CrashWatch& operator=(const CrashWatch&) = delete;
    CrashWatch(CrashWatch&&) = delete;
    CrashWatch& operator=(CrashWatch&&) = delete;
};
// The stack a fault handler runs on, for a new worker thread, so that a
// thread that overflowed its own stack is reported too: mapped before the
// worker starts (null when it cannot be), and given to it once it runs.
void* mapSignalStack();
void unmapSignalStack(void* stack);
void giveSignalStack(void* memory);
// Before a search's executions: the session's faultLine and tokenHash.
void prepareFaultLine(Session& s);
// After an execution a fault ended: its failure's message and trace line.
void noteFault(Session& s);
// A modelled thread called exit, _exit, _Exit or quick_exit (`call`, such
// as "exit"), or abort (`status` unused): the execution fails, and the
// thread never runs again.
[[noreturn]] void exitInside(const char* call, int status);
[[noreturn]] void abortInside();
// Another thread ends the process with `status`: while an exploration runs,
// 0 becomes a failing status, with a line that says why.
int exitOutside(const char* call, int status);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_THREADS_CRASH_H
