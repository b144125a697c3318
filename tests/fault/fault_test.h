// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Shared by the fault-injection test programs.

#ifndef ZYLO_TESTS_FAULT_FAULT_TEST_H
#define ZYLO_TESTS_FAULT_FAULT_TEST_H

#include <gtest/gtest.h>

#include "fault.h"
#include "log_capture.h"

// Every test starts and ends with no fault armed and no log line left over,
// so that a fault a test armed but the library never reached cannot hit the
// next test's calls.
class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fault::disarmAll();
        takeLogLines();
    }
    void TearDown() override {
        fault::disarmAll();
    }
};

// A value for the caller's handle variable that no Init would store.
inline void* untouchedHandle() {
    static int sentinel;
    return &sentinel;
}

#endif  // ZYLO_TESTS_FAULT_FAULT_TEST_H
