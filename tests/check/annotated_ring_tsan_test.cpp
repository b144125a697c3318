// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The annotated ring of annotations_test.cpp under ThreadSanitizer's own
// runtime, which defines the annotations there: the same code links and
// hands its values over with no report (a report fails the program).

#include <gtest/gtest.h>

#include <thread>

#include "annotated_ring.h"

namespace {

TEST(AnnotatedRing, HandsEveryValueOverUnderTheSanitizer) {
    constexpr int kValues = 10000;
    EXPECT_EQ(annotated::handThrough<std::thread>(kValues), long{kValues} * (kValues + 1) / 2);
}

}  // namespace
