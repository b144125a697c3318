// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The check the pages' commands for a program built for the check build
// (docs/checking-your-code.md): every item put arrives once, in order, and
// the plain data the threads share is ordered by the mutex and the join.

#include <gtest/gtest.h>

#include <thread>

#include "queue.h"
#include "zylo_check.h"
#include "zylo_check_gtest.h"

TEST(Queue, EveryItemArrivesOnceInOrder) {
    zylo::check::Options options;
    options.name = "queue";
    options.maxExecutions = 10000;
    options.maxSeconds = 0;
    ZYLO_EXPECT_PASS(options, [] {
        Queue queue;
        int first = 0, second = 0;
        std::thread consumer([&] {
            first = queue.take();
            second = queue.take();
        });
        queue.put(1);
        queue.put(2);
        consumer.join();
        zylo::check::expect(first == 1 && second == 2, "the items arrived out of order");
    });
}
