// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The code under test of the pages' build commands for a program built for
// the check (docs/checking-your-code.md): a queue of numbers that one thread
// fills and another drains, under a std::mutex and a condition variable.

#ifndef ZYLO_TESTS_DOC_COMMANDS_QUEUE_H
#define ZYLO_TESTS_DOC_COMMANDS_QUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>

class Queue {
  public:
    void put(int item);
    // take waits until there is an item, and returns the oldest.
    int take();

  private:
    std::mutex mutex_;
    std::condition_variable nonEmpty_;
    std::deque<int> items_;
};

#endif  // ZYLO_TESTS_DOC_COMMANDS_QUEUE_H
