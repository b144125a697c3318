// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A single-producer single-consumer ring of a few slots, annotated for
// ThreadSanitizer as libraries are: each hand-off of a slot also declared
// with AnnotateHappensBefore and AnnotateHappensAfter. Built with that
// sanitizer its runtime defines the annotations; built for the check, the
// checker does.

#ifndef ZYLO_TESTS_CHECK_ANNOTATED_RING_H
#define ZYLO_TESTS_CHECK_ANNOTATED_RING_H

#include <atomic>
#include <thread>

extern "C" {
void AnnotateHappensBefore(const char* file, int line, const volatile void* address);
void AnnotateHappensAfter(const char* file, int line, const volatile void* address);
}

namespace annotated {

class Ring {
  public:
    // Puts `value` in the next slot, or returns false when every slot is full.
    bool put(int value) {
        const unsigned at = tail_.load(std::memory_order_relaxed);
        if (at - head_.load(std::memory_order_acquire) == kSlots) return false;
        AnnotateHappensAfter(__FILE__, __LINE__, &head_);
        slots_[at % kSlots] = value;
        AnnotateHappensBefore(__FILE__, __LINE__, &tail_);
        tail_.store(at + 1, std::memory_order_release);
        return true;
    }

    // Takes the oldest value into `value`, or returns false when there is none.
    bool take(int& value) {
        const unsigned at = head_.load(std::memory_order_relaxed);
        if (tail_.load(std::memory_order_acquire) == at) return false;
        AnnotateHappensAfter(__FILE__, __LINE__, &tail_);
        value = slots_[at % kSlots];
        AnnotateHappensBefore(__FILE__, __LINE__, &head_);
        head_.store(at + 1, std::memory_order_release);
        return true;
    }

  private:
    static constexpr unsigned kSlots = 2;
    int slots_[kSlots] = {};
    std::atomic<unsigned> head_{0};  // the next slot to take
    std::atomic<unsigned> tail_{0};  // the next slot to fill
};

// Hands `count` values 1, 2, ... from a producer thread to the calling one
// through a ring and returns their sum. Each side yields while it cannot go
// on; `Thread` is the thread type to run the producer on.
template <typename Thread>
long handThrough(int count) {
    Ring ring;
    Thread producer([&ring, count] {
        for (int value = 1; value <= count; ++value) {
            while (!ring.put(value))
                std::this_thread::yield();
        }
    });
    long sum = 0;
    for (int taken = 0; taken < count; ++taken) {
        int value = 0;
        while (!ring.take(value))
            std::this_thread::yield();
        sum += value;
    }
    producer.join();
    return sum;
}

}  // namespace annotated

#endif  // ZYLO_TESTS_CHECK_ANNOTATED_RING_H
