// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Code annotated for ThreadSanitizer, built for the check: each annotation
// with its meaning. A hand-off that relaxed atomics alone do not order
// passes when it is declared, and a relaxed spin lock when its lock and
// unlock are; a declared benign race or an ignored read is not reported; a
// switch of fibers is refused.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <thread>

#include "annotated_ring.h"
#include "zylo_check.h"

// The sanitizer's interface, declared as the libraries that call it do (its
// header comes with the sanitizer's runtime, which a build for the check
// need not have).
extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
void __tsan_mutex_pre_lock(void* lock, unsigned flags);
void __tsan_mutex_post_lock(void* lock, unsigned flags, int recursion);
int __tsan_mutex_pre_unlock(void* lock, unsigned flags);
void __tsan_mutex_post_unlock(void* lock, unsigned flags);
void* __tsan_external_register_tag(const char* type);
void __tsan_external_read(void* address, void* pc, void* tag);
void __tsan_external_write(void* address, void* pc, void* tag);
void* __tsan_get_current_fiber();
void* __tsan_create_fiber(unsigned flags);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
void AnnotateRWLockAcquired(const char* file, int line, const volatile void* lock, long write);
void AnnotateRWLockReleased(const char* file, int line, const volatile void* lock, long write);
void AnnotateBenignRaceSized(const char* file, int line, const volatile void* address, size_t size,
                             const char* why);
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
void AnnotateNewMemory(const char* file, int line, const volatile void* address, size_t size);
}

namespace {

namespace check = zylo::check;

constexpr auto kRelaxed = std::memory_order_relaxed;

// Shared data, a global that each body sets first.
int gData = 0;

void annotatedRing() {
    check::expect(annotated::handThrough<std::thread>(3) == 6, "a value was lost");
}

// How a body declares its order: not at all, with the dynamic annotations,
// or with the sanitizer's interface.
enum class Declared { Nothing, Dynamic, Interface };

void handOn(Declared declared, void* sync) {
    if (declared == Declared::Dynamic) AnnotateHappensBefore(__FILE__, __LINE__, sync);
    if (declared == Declared::Interface) __tsan_release(sync);
}

void takeHanded(Declared declared, void* sync) {
    if (declared == Declared::Dynamic) AnnotateHappensAfter(__FILE__, __LINE__, sync);
    if (declared == Declared::Interface) __tsan_acquire(sync);
}

// A value handed over through a relaxed flag, the hand-off declared.
template <Declared kDeclared>
void declaredHandOff() {
    gData = 0;
    std::atomic<int> flag{0};
    std::thread writer([&] {
        gData = 1;
        handOn(kDeclared, &flag);
        flag.store(1, kRelaxed);
    });
    if (flag.load(kRelaxed) == 1) {
        takeHanded(kDeclared, &flag);
        check::expect(gData == 1, "the value came after the flag");
    }
    writer.join();
}

// The interface's flag of a read lock.
constexpr unsigned kReadLock = 1U << 3U;

// A spin lock on relaxed atomics, whose lock and unlock are declared to
// write-lock (or read-lock) it.
class SpinLock {
  public:
    SpinLock(Declared declared, bool write) : declared_(declared), write_(write) {}

    void lock() {
        if (declared_ == Declared::Interface) __tsan_mutex_pre_lock(&held_, flags());
        while (held_.exchange(true, kRelaxed)) {
            while (held_.load(kRelaxed)) {
            }
        }
        if (declared_ == Declared::Interface) __tsan_mutex_post_lock(&held_, flags(), 0);
        if (declared_ == Declared::Dynamic)
            AnnotateRWLockAcquired(__FILE__, __LINE__, &held_, write_ ? 1 : 0);
    }

    void unlock() {
        if (declared_ == Declared::Interface) (void)__tsan_mutex_pre_unlock(&held_, flags());
        if (declared_ == Declared::Dynamic)
            AnnotateRWLockReleased(__FILE__, __LINE__, &held_, write_ ? 1 : 0);
        held_.store(false, kRelaxed);
        if (declared_ == Declared::Interface) __tsan_mutex_post_unlock(&held_, flags());
    }

  private:
    unsigned flags() const {
        return write_ ? 0 : kReadLock;
    }

    std::atomic<bool> held_{false};
    Declared declared_;
    bool write_;
};

// Two threads that each add one to the data under the spin lock.
template <Declared kDeclared, bool kWrite>
void spinLocked() {
    gData = 0;
    SpinLock lock(kDeclared, kWrite);
    auto add = [&] {
        lock.lock();
        ++gData;
        lock.unlock();
    };
    std::thread other(add);
    add();
    other.join();
    check::expect(gData == 2, "an addition was lost");
}

// Two threads that write the data unordered, the race declared benign.
void benignRace() {
    gData = 0;
    AnnotateBenignRaceSized(__FILE__, __LINE__, &gData, sizeof gData, "a statistic");
    std::thread other([] { gData = 1; });
    gData = 2;
    other.join();
}

// A read, or two writes, that race, inside stretches that ignore them.
void ignoredRead() {
    gData = 0;
    std::thread other([] { gData = 1; });
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    check::expect(gData == 0 || gData == 1, "a value nobody wrote");
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    other.join();
}

void ignoredWrites() {
    gData = 0;
    auto write = [](int value) {
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        gData = value;
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    };
    std::thread other(write, 1);
    write(2);
    other.join();
}

// A write, then the memory declared new, then the other thread's write.
void newMemory() {
    std::atomic<bool> done{false};
    gData = 0;
    std::thread other([&] {
        gData = 1;
        done.store(true, kRelaxed);
    });
    while (!done.load(kRelaxed)) {
    }
    AnnotateNewMemory(__FILE__, __LINE__, &gData, sizeof gData);
    gData = 2;
    other.join();
}

// Accesses that code outside the instrumentation declares.
void externalAccesses() {
    static char object = 0;
    void* tag = __tsan_external_register_tag("object");
    std::thread other([tag] { __tsan_external_write(&object, nullptr, tag); });
    __tsan_external_read(&object, nullptr, tag);
    other.join();
}

void fiberSwitch() {
    __tsan_switch_to_fiber(__tsan_get_current_fiber(), 0);
    __tsan_switch_to_fiber(__tsan_create_fiber(0), 0);
}

struct Case {
    const char* name;
    void (*body)();
    check::Failure failure;
};

void PrintTo(const Case& entry, std::ostream* out) {
    *out << entry.name;
}

const Case kCases[] = {
    {"annotated ring", annotatedRing, check::Failure::None},
    {"hand-off undeclared", declaredHandOff<Declared::Nothing>, check::Failure::DataRace},
    {"hand-off declared by annotations", declaredHandOff<Declared::Dynamic>, check::Failure::None},
    {"hand-off declared by the interface", declaredHandOff<Declared::Interface>,
     check::Failure::None},
    {"spin lock undeclared", spinLocked<Declared::Nothing, true>, check::Failure::DataRace},
    {"spin lock declared by annotations", spinLocked<Declared::Dynamic, true>,
     check::Failure::None},
    {"spin lock declared by the interface", spinLocked<Declared::Interface, true>,
     check::Failure::None},
    {"writes under read locks declared by annotations", spinLocked<Declared::Dynamic, false>,
     check::Failure::DataRace},
    {"writes under read locks declared by the interface", spinLocked<Declared::Interface, false>,
     check::Failure::DataRace},
    {"benign race", benignRace, check::Failure::None},
    {"ignored read", ignoredRead, check::Failure::None},
    {"ignored writes", ignoredWrites, check::Failure::None},
    {"new memory", newMemory, check::Failure::None},
    {"external accesses", externalAccesses, check::Failure::DataRace},
    {"fiber switch", fiberSwitch, check::Failure::NotModelled},
};

class Annotations : public ::testing::TestWithParam<Case> {};

TEST_P(Annotations, MeanWhatTheySay) {
    const Case& c = GetParam();
    check::Options options;
    options.name = c.name;
    options.print = false;
    const check::Result result = check::explore(options, c.body);
    EXPECT_EQ(result.failure, c.failure) << result.summary << "\n" << result.report;
}

INSTANTIATE_TEST_SUITE_P(Cases, Annotations, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& entry) {
                             std::string name;
                             for (const char* c = entry.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

}  // namespace
