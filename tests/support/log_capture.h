// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Captures the library's log lines. The test program defines the platform's
// log call itself, so the library's calls land here instead of in liblog.

#ifndef ZYLO_TESTS_LOG_CAPTURE_H
#define ZYLO_TESTS_LOG_CAPTURE_H

#include <string>
#include <vector>

struct LogLine {
    int priority;
    std::string tag;
    std::string text;

    bool operator==(const LogLine& other) const {
        return priority == other.priority && tag == other.tag && text == other.text;
    }
};

// Returns the lines logged since the last call, oldest first, and forgets them.
std::vector<LogLine> takeLogLines();

#endif  // ZYLO_TESTS_LOG_CAPTURE_H
