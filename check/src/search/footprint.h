// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// What the reduced search keeps of the steps of an execution: what each step
// touched, the decisions' options and sleeping options, and the
// happens-before analysis of the last execution.

#ifndef ZYLO_CHECK_SRC_SEARCH_FOOTPRINT_H
#define ZYLO_CHECK_SRC_SEARCH_FOOTPRINT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/execution.h"

namespace zylo::check::engine {

// How a step acted on an object, for the reduced search: two steps of
// different threads are independent when no object is acted on by both in
// ways that conflict (see reduce_common.h).
// Await is a thread's wait to take a mutex that another holds: it conflicts
// only with what took or makes the mutex.
enum class Access : std::uint8_t { Read, Write, Acquire, Release, Probe, Advance, Await };

struct Touch {
    int object;  // a key: an object by kind and ordinal, a thread, the clock
    Access access;
};

// The touches of one step. Most steps touch a handful of objects, and those
// are kept in place, so that copying a footprint into a sleep set or a
// decision's record, which the search does at every decision, allocates
// nothing; a step of code built for the check that touches more memory
// spills the rest into the heap, whose buffer is kept when it is cleared.
class Footprint {
  public:
    void push_back(const Touch& touch) {
        if (size_ < kInPlace) {
            inPlace_[size_] = touch;
        } else {
            spilled_.push_back(touch);
        }
        ++size_;
    }
    void clear() {
        size_ = 0;
        spilled_.clear();
    }
    size_t size() const {
        return size_;
    }
    bool empty() const {
        return size_ == 0;
    }
    // Adds the touches of `other` that this one does not hold yet. Most
    // often it holds them all, in the same order: that is checked first.
    void merge(const Footprint& other) {
        if (empty()) {
            *this = other;
            return;
        }
        if (sameAs(other)) return;
        for (const Touch& touch : other) {
            bool held = false;
            for (const Touch& mine : *this)
                held = held || (mine.object == touch.object && mine.access == touch.access);
            if (!held) push_back(touch);
        }
    }
    bool sameAs(const Footprint& other) const {
        if (size_ != other.size_) return false;
        for (size_t i = 0; i < size_; ++i) {
            if ((*this)[i].object != other[i].object || (*this)[i].access != other[i].access)
                return false;
        }
        return true;
    }
    // Makes every touch of one access one of another.
    void replace(Access from, Access to) {
        for (size_t i = 0; i < size_ && i < kInPlace; ++i) {
            if (inPlace_[i].access == from) inPlace_[i].access = to;
        }
        for (Touch& touch : spilled_) {
            if (touch.access == from) touch.access = to;
        }
    }
    const Touch& operator[](size_t i) const {
        return i < kInPlace ? inPlace_[i] : spilled_[i - kInPlace];
    }
    // The touches in the order they were taken.
    class Iterator {
      public:
        Iterator(const Footprint& footprint, size_t at) : footprint_(&footprint), at_(at) {}
        const Touch& operator*() const {
            return (*footprint_)[at_];
        }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Iterator& other) const {
            return at_ != other.at_;
        }

      private:
        const Footprint* footprint_;
        size_t at_;
    };
    Iterator begin() const {
        return Iterator(*this, 0);
    }
    Iterator end() const {
        return Iterator(*this, size_);
    }

  private:
    static constexpr size_t kInPlace = 6;
    Touch inPlace_[kInPlace]{};
    std::vector<Touch> spilled_;
    size_t size_ = 0;
};

// An option that needs no exploring here: an execution that takes it is
// equivalent to one explored already. `key` is its thread and action.
struct Asleep {
    int key;
    Footprint footprint;
};

// A decision of the reduced search: its options, those still to explore and
// those explored, with what each did.
struct Node {
    std::vector<int> keys;
    std::vector<char> backtrack;
    std::vector<char> done;
    std::vector<Footprint> explored;
    std::vector<Asleep> sleep;  // asleep when the decision was reached
    std::vector<int> heldOff;   // threads a rule kept from going on there
};

// A step of an execution: what one thread did from one turn decision to the
// next.
struct Step {
    int thread = kNobody;
    int choice = kNone;     // the choice that started it, or kNone (one option)
    size_t firstEvent = 0;  // its events, from here to the next step's
    Footprint footprint;
};

// A step's touch of an object as the happens-before analysis keeps it: one
// of the object's latest, which a race of a later step may be with.
struct LastTouch {
    int step;
    int thread;
    Access access;
};

// The touches of one object that a later step may race with, and the
// analysis they belong to (stale ones are from an execution before).
struct TouchedObject {
    unsigned analysis = 0;
    std::vector<LastTouch> touches;
};

// The happens-before analysis of the reduced search's last execution
// (happens_before.cpp), kept in the session so that the next one reuses its vectors.
struct Order {
    unsigned analysis = 0;      // the analyses made so far
    size_t threads = 0;         // the clocks' width: the execution's threads
    std::vector<int> clocks;    // per step, per thread: its latest step that happens before
    std::vector<int> runStart;  // per step: the first step of its thread's run that ends with it
    std::vector<int> last;      // per thread: its latest step so far
    std::vector<int> created;   // per thread: the step that created it
    std::vector<std::vector<int>> stepsOf;   // per thread: its steps, in order
    std::unordered_map<int, size_t> slotOf;  // an object's key: its entry in `objects`
    std::vector<TouchedObject> objects;
    std::vector<size_t> entries;             // the step being ordered: its touches' in `objects`
    std::vector<int> candidates;             // the step being ordered: the steps it may race with
    std::vector<std::pair<int, int>> races;  // (earlier step, later step)
    std::vector<int> firsts;                 // a race: each thread's first step of its reversal
    std::vector<int> initials;               // a race: the threads that can start its reversal
};

// What the reduced search keeps in the session: this execution's steps and
// the options asleep now; the choice the search moved on last (kNone: the
// first execution) and the first step that differs from the last execution;
// whether this execution reached a decision with every option asleep (then
// it is only finished, from that decision on); and what it reuses from one
// execution to the next.
struct Reduction {
    std::vector<Step> steps;
    std::vector<Asleep> sleep;
    int changedAt = kNone;
    size_t firstNew = 0;
    bool redundant = false;
    size_t redundantFrom = 0;       // the steps analysed
    size_t redundantFromEvent = 0;  // the events the last of them had
    // The footprints of the last execution's steps, emptied, for this one's.
    std::vector<Footprint> spareFootprints;
    // The nodes of decisions the search has left, for new decisions to reuse
    // with their vectors.
    std::vector<std::unique_ptr<Node>> spareNodes;
    // The happens-before analysis of the last execution, its vectors reused.
    Order order;
    // The memory touched, by key and access: the last step that touched it
    // so, numbered over the session, so that a step's footprint holds each
    // once and a new step forgets none of the entries (they are reused).
    std::unordered_map<std::int64_t, std::uint64_t> touchedMemory;
    std::uint64_t stepsBegun = 0;
    // Per thread, whether it could get anywhere when the last step ended.
    std::vector<char> progressing;
};

}  // namespace zylo::check::engine

#endif  // ZYLO_CHECK_SRC_SEARCH_FOOTPRINT_H
