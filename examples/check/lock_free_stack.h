// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// A lock-free stack of reusable buffers (Treiber's stack), and the body of
// its checks (instrumented_test.cpp). Built for the check: every load, store
// and compare-exchange is a step of its own.
//
// The buffers live in a fixed array and are linked by index; the head word
// holds the top buffer's index and a tag. pop() reads the top and the buffer
// under it, then swings the head from the one to the other with a
// compare-exchange. A buffer comes back to the stack once its user is done
// with it, so the head can hold the same index again while a pop is between
// its reads and its compare-exchange: the ABA problem. Every change of the
// head adds one to the tag, so that compare-exchange fails and the pop reads
// again. Untagged, it succeeds, and puts back on top a buffer that another
// thread holds.

#ifndef ZYLO_EXAMPLES_CHECK_LOCK_FREE_STACK_H
#define ZYLO_EXAMPLES_CHECK_LOCK_FREE_STACK_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "zylo_check.h"

namespace lock_free_stack {

namespace check = zylo::check;

enum class Bug {
    None,
    Untagged,  // the head holds the top index alone
};

constexpr std::uint16_t kNone = 0xffff;  // no buffer: the stack's end, an empty pop
constexpr int kBuffers = 2;

class Stack {
  public:
    // Every buffer is on the stack, buffer 0 on top.
    explicit Stack(Bug bug) : bug_(bug) {
        check::label(&head_, "head");
        for (int buffer = 0; buffer < kBuffers; ++buffer) {
            check::label(&next_[buffer], "next[" + std::to_string(buffer) + "]");
            next_[buffer].store(buffer + 1 < kBuffers ? static_cast<std::uint16_t>(buffer + 1)
                                                      : kNone);
        }
        head_.store(headWord(0, 0));
    }

    // Takes the top buffer off the stack; kNone when it is empty.
    std::uint16_t pop() {
        std::uint32_t seen = head_.load(std::memory_order_acquire);
        for (;;) {
            const std::uint16_t top = indexOf(seen);
            if (top == kNone) return kNone;
            const std::uint16_t under = next_[top].load(std::memory_order_relaxed);
            if (head_.compare_exchange_weak(seen, successor(seen, under),
                                            std::memory_order_acquire))
                return top;
        }
    }

    // Puts `buffer` back on top.
    void push(std::uint16_t buffer) {
        std::uint32_t seen = head_.load(std::memory_order_relaxed);
        do {
            next_[buffer].store(indexOf(seen), std::memory_order_relaxed);
        } while (!head_.compare_exchange_weak(
            seen, successor(seen, buffer), std::memory_order_release, std::memory_order_relaxed));
    }

    // How often `buffer` is on the stack; read once every user has joined.
    // A stack the bug has linked into a loop is walked no further than its
    // length could be.
    int countOf(std::uint16_t buffer) const {
        int count = 0;
        std::uint16_t at = indexOf(head_.load());
        for (int walked = 0; at != kNone && walked <= kBuffers; ++walked) {
            count += at == buffer ? 1 : 0;
            at = next_[at].load();
        }
        return count;
    }

  private:
    static std::uint32_t headWord(std::uint16_t index, std::uint32_t tag) {
        return tag << 16U | index;
    }
    static std::uint16_t indexOf(std::uint32_t word) {
        return static_cast<std::uint16_t>(word & 0xffffU);
    }
    // The head word after `seen` with `index` on top: the tag counts the
    // changes (modulo 2^16, more than any pop can sleep through here).
    std::uint32_t successor(std::uint32_t seen, std::uint16_t index) const {
        const std::uint32_t tag = bug_ == Bug::Untagged ? 0 : (seen >> 16U) + 1;
        return headWord(index, tag & 0xffffU);
    }

    const Bug bug_;
    std::atomic<std::uint32_t> head_{0};
    std::atomic<std::uint16_t> next_[kBuffers];
};

// One thread takes a buffer; the other takes two and gives the first back.
// Each buffer must be in exactly one place at the end: held by a thread or
// on the stack.
inline void takeAndGiveBack(Bug bug) {
    Stack stack(bug);
    std::uint16_t taken = kNone;
    std::thread other([&stack, &taken] { taken = stack.pop(); });
    const std::uint16_t first = stack.pop();
    const std::uint16_t second = stack.pop();
    if (first != kNone) stack.push(first);
    other.join();
    for (std::uint16_t buffer = 0; buffer < kBuffers; ++buffer) {
        const int places =
            stack.countOf(buffer) + (taken == buffer ? 1 : 0) + (second == buffer ? 1 : 0);
        check::expect(places == 1, "a buffer is in two places at once, or in none");
    }
}

}  // namespace lock_free_stack

#endif  // ZYLO_EXAMPLES_CHECK_LOCK_FREE_STACK_H
