// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// Happens-before in code built for the check, case by case: fences, release
// sequences, read-modify-writes, relaxed stores beside mutexes, frees and
// read locks, each small body racing or not as the C++ memory model has it
// (a data race: two conflicting accesses, one of them not atomic, neither
// happening before the other).

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <thread>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kConsume = std::memory_order_consume;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kBoth = std::memory_order_acq_rel;
constexpr auto kOrdered = std::memory_order_seq_cst;

// The data handed over, a global that each body sets first, and the code
// that writes and reads it, on lines of their own for the reports. (Each
// read's value is used: a call whose result goes unused may be left out.)
int gData = 0;

constexpr int kWriteLine = __LINE__ + 2;
[[gnu::noinline]] void writeData() {
    gData = 1;
}
constexpr int kReadLine = __LINE__ + 2;
[[gnu::noinline]] int readData() {
    return gData;
}

// A flag stored with `kStore` after a fence `kWriterFence`, and loaded with
// `kLoad` before a fence `kReaderFence` (a relaxed fence is none), with the
// data read only where the flag was seen set.
template <std::memory_order kStore, std::memory_order kLoad, std::memory_order kWriterFence,
          std::memory_order kReaderFence>
void handOff() {
    gData = 0;
    std::atomic<int> flag{0};
    std::thread writer([&] {
        writeData();
        std::atomic_thread_fence(kWriterFence);
        flag.store(1, kStore);
    });
    if (flag.load(kLoad) == 1) {
        std::atomic_thread_fence(kReaderFence);
        check::expect(readData() == 1, "the data came after the flag");
    }
    writer.join();
}

// A relaxed flag with an unrelated mutex taken after it: the mutex orders
// nothing between the two threads.
void relaxedBesideMutex() {
    gData = 0;
    std::atomic<int> flag{0};
    std::mutex unrelated;
    std::thread writer([&] {
        writeData();
        flag.store(1, kRelaxed);
        const std::lock_guard<std::mutex> lock(unrelated);
    });
    if (flag.load(kAcquire) == 1) check::expect(readData() == 1, "the data came after the flag");
    writer.join();
}

// Double-checked initialisation whose pointer is stored relaxed under the
// mutex: the fast path's acquire reads a store that released nothing.
void relaxedPublication() {
    std::atomic<int*> published{nullptr};
    std::mutex mutex;
    auto get = [&]() -> int {
        if (const int* made = published.load(kAcquire)) return *made;
        const std::lock_guard<std::mutex> lock(mutex);
        if (const int* made = published.load(kRelaxed)) return *made;
        int* made = new int(3);
        published.store(made, kRelaxed);
        return *made;
    };
    std::thread other([&] { check::expect(get() == 3, "read before it was made"); });
    check::expect(get() == 3, "read before it was made");
    other.join();
    delete published.load();
}

// A release store of 1, then a second write of the flag, by a thread that
// saw 1 (`kOther`) or by the releasing thread itself, and an acquire that
// reads the second write: a read-modify-write continues the release
// sequence, any other store ends it.
template <bool kOther, bool kUpdate>
void releaseSequence() {
    gData = 0;
    std::atomic<int> flag{0};
    auto overwrite = [&] {
        if (kUpdate) {
            flag.fetch_add(1, kRelaxed);
        } else {
            flag.store(2, kRelaxed);
        }
    };
    std::thread releaser([&] {
        writeData();
        flag.store(1, kRelease);
        if (!kOther) overwrite();
    });
    std::thread other([&] {
        if (kOther && flag.load(kRelaxed) == 1) overwrite();
    });
    if (flag.load(kAcquire) == 2) check::expect(readData() == 1, "the data came after the flag");
    releaser.join();
    other.join();
}

// An object that two threads each hold a reference to: each reads it and
// drops its reference; the one that drops the last deletes it.
struct Counted {
    int value = 7;
    std::atomic<int> references{2};
};
Counted* gObject = nullptr;

constexpr int kUseLine = __LINE__ + 2;
[[gnu::noinline]] int useObject() {
    return gObject->value;
}
constexpr int kDeleteLine = __LINE__ + 2;
[[gnu::noinline]] void dropObject(Counted* object) {
    delete object;
}

template <std::memory_order kDecrement, std::memory_order kFence>
void referenceCount() {
    gObject = new Counted;
    auto drop = [] {
        Counted* object = gObject;
        check::expect(useObject() == 7, "the object was read after its delete");
        if (object->references.fetch_sub(1, kDecrement) == 1) {
            std::atomic_thread_fence(kFence);
            dropObject(object);
        }
    };
    std::thread other(drop);
    drop();
    other.join();
}

// An object handed to a thread that deletes it, written again by its maker
// after the hand-off.
void writeAfterHandOff() {
    std::atomic<Counted*> handed{nullptr};
    std::thread taker([&] {
        Counted* object = nullptr;
        while ((object = handed.load(kAcquire)) == nullptr) {
        }
        dropObject(object);
    });
    auto* object = new Counted;
    handed.store(object, kRelease);
    object->value = 8;
    taker.join();
}

// Two threads that each write the data under a lock of one shared mutex:
// a read lock orders one reader's writes before nothing.
template <bool kReadLock>
void writesUnderLock() {
    gData = 0;
    std::shared_mutex guard;
    auto write = [&] {
        if (kReadLock) {
            const std::shared_lock<std::shared_mutex> read(guard);
            writeData();
        } else {
            const std::unique_lock<std::shared_mutex> exclusive(guard);
            writeData();
        }
    };
    std::thread other(write);
    write();
    other.join();
}

// A word that one thread loads atomically while the other writes it, plain
// or atomically: only the plain write races.
template <bool kAtomicWrite>
void atomicBesidePlain() {
    int word = 0;
    std::thread reader([&] { (void)__atomic_load_n(&word, __ATOMIC_RELAXED); });
    if (kAtomicWrite) {
        __atomic_store_n(&word, 1, __ATOMIC_RELAXED);
    } else {
        word = 1;
    }
    reader.join();
}

// A single-producer single-consumer ring of two slots carrying three values,
// published with relaxed indices after release fences and taken after
// acquire fences; `kConsumerFence` is the consumer's fence before it reads a
// slot, without which its read races with the producer's write. The slots
// are a global reached through calls of their own, so that no compiler
// leaves out the racing reads.
constexpr int kSlots = 2;
int gSlots[kSlots] = {};

[[gnu::noinline]] void fillSlot(int at, int value) {
    gSlots[at % kSlots] = value;
}
[[gnu::noinline]] int readSlot(int at) {
    return gSlots[at % kSlots];
}

template <std::memory_order kConsumerFence>
void fencedRing() {
    constexpr int kValues = 3;
    gSlots[0] = gSlots[1] = 0;
    std::atomic<int> head{0};  // the next to take, written by the consumer
    std::atomic<int> tail{0};  // the next to fill, written by the producer
    std::thread producer([&] {
        for (int value = 1; value <= kValues; ++value) {
            const int at = tail.load(kRelaxed);
            while (at - head.load(kRelaxed) == kSlots) {
            }
            std::atomic_thread_fence(kAcquire);
            fillSlot(at, value);
            std::atomic_thread_fence(kRelease);
            tail.store(at + 1, kRelaxed);
        }
    });
    int sum = 0;
    for (int taken = 0; taken < kValues; ++taken) {
        const int at = head.load(kRelaxed);
        while (tail.load(kRelaxed) == at) {
        }
        std::atomic_thread_fence(kConsumerFence);
        sum += readSlot(at);
        std::atomic_thread_fence(kRelease);
        head.store(at + 1, kRelaxed);
    }
    producer.join();
    check::expect(sum == 6, "a value was lost or read twice");
}

// A body, whether it races, and the lines of the two accesses a race's
// message must name (0: not asserted).
struct Case {
    const char* name;
    void (*body)();
    bool races;
    int firstLine = 0;
    int secondLine = 0;
};

void PrintTo(const Case& entry, std::ostream* out) {
    *out << entry.name;
}

const Case kCases[] = {
    {"release store, acquire load", handOff<kRelease, kAcquire, kRelaxed, kRelaxed>, false},
    {"release store, consume load", handOff<kRelease, kConsume, kRelaxed, kRelaxed>, false},
    {"relaxed store and load", handOff<kRelaxed, kRelaxed, kRelaxed, kRelaxed>, true},
    {"release and acquire fences", handOff<kRelaxed, kRelaxed, kRelease, kAcquire>, false},
    {"sequentially consistent fences", handOff<kRelaxed, kRelaxed, kOrdered, kOrdered>, false},
    {"release fence, acquire load", handOff<kRelaxed, kAcquire, kRelease, kRelaxed>, false},
    {"release store, acquire fence", handOff<kRelease, kRelaxed, kRelaxed, kAcquire>, false},
    {"release fence alone", handOff<kRelaxed, kRelaxed, kRelease, kRelaxed>, true},
    {"acquire fence alone", handOff<kRelaxed, kRelaxed, kRelaxed, kAcquire>, true},
    {"relaxed flag beside an unrelated mutex", relaxedBesideMutex, true, kWriteLine, kReadLine},
    {"double-checked, published relaxed", relaxedPublication, true},
    {"relaxed store of another thread after the release", releaseSequence<true, false>, true,
     kWriteLine, kReadLine},
    {"relaxed store of the releasing thread", releaseSequence<false, false>, true},
    {"relaxed increment of another thread", releaseSequence<true, true>, false},
    {"relaxed increment of the releasing thread", releaseSequence<false, true>, false},
    {"reference count, relaxed", referenceCount<kRelaxed, kRelaxed>, true, kUseLine, kDeleteLine},
    {"reference count, release without a fence", referenceCount<kRelease, kRelaxed>, true},
    {"reference count, release and acquire fence", referenceCount<kRelease, kAcquire>, false},
    {"reference count, acquire-release", referenceCount<kBoth, kRelaxed>, false},
    {"write after handing off to a deleter", writeAfterHandOff, true},
    {"writes under read locks", writesUnderLock<true>, true},
    {"writes under write locks", writesUnderLock<false>, false},
    {"plain write beside an atomic load", atomicBesidePlain<false>, true},
    {"atomic store beside an atomic load", atomicBesidePlain<true>, false},
    {"fence-published ring", fencedRing<kAcquire>, false},
    {"ring without the consumer's acquire fence", fencedRing<kRelaxed>, true},
};

class HappensBefore : public ::testing::TestWithParam<Case> {};

TEST_P(HappensBefore, RacesAsTheMemoryModelSays) {
    const Case& c = GetParam();
    check::Options options;
    options.name = c.name;
    options.print = false;
    const check::Result result = check::explore(options, c.body);
    const check::Failure expected = c.races ? check::Failure::DataRace : check::Failure::None;
    ASSERT_EQ(result.failure, expected) << result.summary << "\n"
                                        << result.notSeen << "\n"
                                        << result.report;
    const auto at = [](int line) { return "happens_before_test.cpp:" + std::to_string(line); };
    for (const int line : {c.firstLine, c.secondLine}) {
        if (line != 0) {
            EXPECT_NE(result.message.find(" it at " + at(line) + " "), std::string::npos)
                << result.message;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HappensBefore, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& entry) {
                             std::string name;
                             for (const char* c = entry.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
                             }
                             return name;
                         });

}  // namespace
