// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The records of failures through a child's pipe to the parent: written
// whole by the child, read back in order by the parent.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "model/execution.h"
#include "search/parallel_common.h"
#include "search/schedule.h"
#include "search/session.h"

namespace zylo::check::engine::parallel {

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

// A failure's record on the pipe: "<subtree> <failure> <length>\n<message>"
// then "<length>\n<schedule>".
std::string recordOf(long subtree, const Session& s) {
    const std::string schedule = scheduleText(s);
    return std::to_string(subtree) + " " + std::to_string(static_cast<int>(s.execution.failure)) +
           " " + std::to_string(s.execution.message.size()) + "\n" + s.execution.message +
           std::to_string(schedule.size()) + "\n" + schedule;
}

// The records a child wrote, in order.
std::vector<Failed> parseRecords(const std::string& text) {
    std::vector<Failed> records;
    size_t at = 0;
    auto number = [&text, &at](char end) {
        const size_t stop = text.find(end, at);
        if (stop == std::string::npos) return -1L;
        const long value = std::strtol(text.c_str() + at, nullptr, 10);
        at = stop + 1;
        return value;
    };
    while (at < text.size()) {
        Failed record;
        record.subtree = number(' ');
        record.failure = static_cast<Failure>(number(' '));
        const long length = number('\n');
        if (record.subtree < 0 || length < 0) break;
        record.message = text.substr(at, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        const long scheduleLength = number('\n');
        if (scheduleLength < 0) break;
        record.schedule = text.substr(at, static_cast<size_t>(scheduleLength));
        at += static_cast<size_t>(scheduleLength);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace zylo::check::engine::parallel
