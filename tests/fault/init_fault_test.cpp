// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Init and DeInit of the four synchronisation objects when the platform, or
// the heap, refuses.

#include <errno.h>
#include <time.h>

#include <new>

#include "fault_test.h"
#include "zylo_common.h"

namespace {

using fault::Call;

int initBarrier(void** handle) {
    return zylBarrierInit(handle, 2);
}

struct Family {
    const char* name;
    int (*init)(void**);
    int (*deinit)(void*);
};

const Family kMutex{"mutex", zylMutexInit, zylMutexDeInit};
const Family kSignal{"signal", zylSignalInit, zylSignalDeInit};
const Family kCondition{"condition", zylConditionInit, zylConditionDeInit};
const Family kBarrier{"barrier", initBarrier, zylBarrierDeInit};
const Family kFamilies[] = {kMutex, kSignal, kCondition, kBarrier};

using InitFaultTest = FaultTest;

// The baseline the failure tests compare with: what a good Init creates, a
// good DeInit gives back in full.
TEST_F(InitFaultTest, InitThenDeInitLeavesNothingAlive) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        const fault::Live before = fault::live();
        void* handle = nullptr;
        ASSERT_EQ(0, family.init(&handle));
        EXPECT_NE(before, fault::live());
        EXPECT_EQ(0, family.deinit(handle));
        EXPECT_EQ(before, fault::live());
    }
}

// Each platform step of each Init, failing with an error number other than 1
// so that a result passed through would show: the Init returns 1, leaves the
// caller's variable alone and undoes the steps before it (the signal's mutex
// is destroyed when its condition cannot be made, a made attribute destroyed).
TEST_F(InitFaultTest, PlatformFailureReturnsOneAndUndoesEverything) {
    struct Case {
        const Family& family;
        Call failing;
        int error;
    };
    const Case cases[] = {
        {kMutex, Call::MutexInit, EAGAIN},
        {kSignal, Call::MutexInit, ENOMEM},
        {kSignal, Call::CondattrInit, ENOMEM},
        {kSignal, Call::CondattrSetclock, EINVAL},
        {kSignal, Call::CondInit, EAGAIN},
        {kCondition, Call::CondattrInit, ENOMEM},
        {kCondition, Call::CondattrSetclock, EINVAL},
        {kCondition, Call::CondInit, EAGAIN},
        {kBarrier, Call::MutexInit, EAGAIN},
        {kBarrier, Call::CondInit, ENOMEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.family.name << ", failing call " << static_cast<int>(c.failing));
        const fault::Live before = fault::live();
        void* handle = untouchedHandle();
        fault::arm({c.failing, fault::Effect::Fail, c.error});
        EXPECT_EQ(1, c.family.init(&handle));
        EXPECT_EQ(1, fault::hits(c.failing));
        EXPECT_EQ(untouchedHandle(), handle);
        EXPECT_EQ(before, fault::live());
    }
}

TEST_F(InitFaultTest, BadAllocReachesTheCallerBeforeAnyPlatformCall) {
    for (const Family& family : kFamilies) {
        SCOPED_TRACE(family.name);
        const fault::Live before = fault::live();
        const long mutexInits = fault::calls(Call::MutexInit);
        const long condInits = fault::calls(Call::CondInit);
        void* handle = untouchedHandle();
        fault::arm({Call::OperatorNew});
        EXPECT_THROW(family.init(&handle), std::bad_alloc);
        EXPECT_EQ(1, fault::hits(Call::OperatorNew));
        EXPECT_EQ(untouchedHandle(), handle);
        EXPECT_EQ(before, fault::live());
        EXPECT_EQ(mutexInits, fault::calls(Call::MutexInit));
        EXPECT_EQ(condInits, fault::calls(Call::CondInit));
    }
}

// Timed waits on signals and conditions end at a realtime deadline, so their
// condition variables must measure time on that clock; the barrier never
// waits with a deadline and takes the default.
TEST_F(InitFaultTest, SignalAndConditionWaitOnTheRealtimeClock) {
    struct Case {
        const Family& family;
        int clock;
    };
    const Case cases[] = {
        {kSignal, CLOCK_REALTIME},
        {kCondition, CLOCK_REALTIME},
        {kBarrier, fault::kNoAttribute},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family.name);
        const long condInits = fault::calls(Call::CondInit);
        void* handle = nullptr;
        ASSERT_EQ(0, c.family.init(&handle));
        EXPECT_EQ(condInits + 1, fault::calls(Call::CondInit));
        EXPECT_EQ(c.clock, fault::lastCondClock());
        EXPECT_EQ(0, c.family.deinit(handle));
    }
}

// A refused destroy: DeInit reports it (the barrier never does), still tries
// every other destroy of the record, and frees the record all the same.
TEST_F(InitFaultTest, RefusedDestroyStillFreesTheRecord) {
    struct Case {
        const Family& family;
        Call failing;
        int expected;
        long mutexDestroys;
        long condDestroys;
    };
    const Case cases[] = {
        {kMutex, Call::MutexDestroy, 1, 1, 0},   {kSignal, Call::MutexDestroy, 1, 1, 1},
        {kSignal, Call::CondDestroy, 1, 1, 1},   {kCondition, Call::CondDestroy, 1, 0, 1},
        {kBarrier, Call::MutexDestroy, 0, 1, 1}, {kBarrier, Call::CondDestroy, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.family.name << ", failing call " << static_cast<int>(c.failing));
        const long heapBefore = fault::live().heapBlocks;
        void* handle = nullptr;
        ASSERT_EQ(0, c.family.init(&handle));
        const long mutexDestroys = fault::calls(Call::MutexDestroy);
        const long condDestroys = fault::calls(Call::CondDestroy);
        fault::arm({c.failing, fault::Effect::Fail, EBUSY});
        EXPECT_EQ(c.expected, c.family.deinit(handle));
        EXPECT_EQ(1, fault::hits(c.failing));
        EXPECT_EQ(c.mutexDestroys, fault::calls(Call::MutexDestroy) - mutexDestroys);
        EXPECT_EQ(c.condDestroys, fault::calls(Call::CondDestroy) - condDestroys);
        EXPECT_EQ(heapBefore, fault::live().heapBlocks);
    }
}

}  // namespace
