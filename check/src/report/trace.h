// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The trace's events as they are recorded, and the text the report shows.

#ifndef ZYLO_CHECK_SRC_REPORT_TRACE_H
#define ZYLO_CHECK_SRC_REPORT_TRACE_H

#include <string>

#include "model/execution.h"

namespace zylo::check::engine {

struct Session;

// Appends an event of the calling thread (a step, unless it is a switch or a
// library call's line) and returns it.
Event& record(What what, int call, const void* object = nullptr);
Event& recordFor(int thread, What what, int call, const void* object = nullptr);
// How the trace reads an event: its call as written
// ("pthread_mutex_lock(mutex#1)"), what happened ("blocks: held by
// thread#2"), and whether it stays visible inside a library call when the
// platform calls are folded (it blocks, wakes, fails or logs). The virtual
// time as the trace shows it: "0.100 s".
std::string callText(const Event& event);
std::string outcome(const Event& event);
bool explains(const Event& event);
std::string timeText(long long nanos);
// The trace of the current execution, as the report shows it.
std::string trace(const Session& s, long execution, const std::string& token);
// The report of a deadlock: who waits for what, held by whom.
std::string deadlockReport();
// The report of a livelock: what each waiting thread's loop reads again and
// again, and what each other thread is blocked in.
std::string livelockReport();
// Event::call numbers from here on are library calls (library.cpp).
constexpr int kLibraryCallBase = 1000;
// How a library call's event reads: "zylSignalWait(done, 100)".
std::string libraryCallText(const Event& event);
std::string libraryCallName(int call);
// The name of a platform or library call by its Event::call number.
std::string callName(int call);
// When something between the steps happened, as the trace shows them:
// "after step 3", or "before step 1" for step 0.
std::string afterStep(int step);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_REPORT_TRACE_H
