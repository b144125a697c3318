// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The first check of docs/checking-your-code.md and the README, as they show
// it: a one-shot hand-off that frees its signal too early. The check must
// fail; CTest runs it and expects the failure (examples/check/CMakeLists.txt),
// and scripts/doc_samples.sh writes the source and its output into the pages.

#include <gtest/gtest.h>

#include "zylo_check.h"
#include "zylo_check_gtest.h"
#include "zylo_common.h"

TEST(HandOff, TheSignalIsFreedOnlyWhenNoSetCanCome) {
    zylo::check::Options options;
    options.name = "hand-off";
    ZYLO_EXPECT_PASS(options, [] {
        void* done = nullptr;
        zylSignalInit(&done);
        zylo::check::label(done, "done");
        void* worker = nullptr;
        zylThreadCreate([](void* signal) { return zylSignalSet(signal); }, done, &worker);
        zylSignalWait(done, 100);
        zylSignalDeInit(done);  // bug: after a timeout, the set may still come
        zylThreadJoin(worker, nullptr);
    });
}
