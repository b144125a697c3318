// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The timeline file: an execution in the trace-event format that trace
// viewers open (ui.perfetto.dev, chrome://tracing), written for a failing
// check or a replay when Options::timelineFile or ZYLO_CHECK_TIMELINE names
// a file. Its layout is in timeline.cpp.

#ifndef ZYLO_CHECK_SRC_REPORT_TIMELINE_H
#define ZYLO_CHECK_SRC_REPORT_TIMELINE_H

#include <string>

#include "zylo_check.h"

namespace zylo::check::engine {

struct Session;

// The file the timeline of a check with `options` goes to:
// Options::timelineFile, else ZYLO_CHECK_TIMELINE, else none (empty).
std::string timelinePath(const Options& options);

// Writes the timeline of the session's current execution, whose token is
// `token`, to the file timelinePath names, on the exploring thread, and
// returns the report's line about it: where it went, or why it could not be
// written, which changes nothing else. Empty when no file is asked for.
std::string writeTimeline(const Session& s, const std::string& token);

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_REPORT_TIMELINE_H
