// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <ostream>

namespace {

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<LogLine>& logLines() {
    static std::vector<LogLine> lines;
    return lines;
}

}  // namespace

void PrintTo(const LogLine& line, std::ostream* out) {
    *out << "{" << line.priority << ", \"" << line.tag << "\", \"" << line.text << "\"}";
}

std::vector<LogLine> takeLogLines() {
    std::lock_guard<std::mutex> lock(logMutex());
    std::vector<LogLine> taken;
    taken.swap(logLines());
    return taken;
}

// The platform's log call, under its own reserved name and C-style variadic
// as the platform declares it: this definition takes the library's calls.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...) {
    char text[1024];
    va_list args;  // NOLINT(cppcoreguidelines-pro-type-vararg): the arguments of the call above
    va_start(args, format);
    // A longer line would be cut to the buffer; the library's lines are short.
    static_cast<void>(std::vsnprintf(text, sizeof text, format, args));
    va_end(args);
    std::lock_guard<std::mutex> lock(logMutex());
    logLines().push_back(LogLine{priority, tag, text});
    return 1;
}
