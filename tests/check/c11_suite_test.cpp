// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0
// The data-structure benchmarks of the C11 model checkers' papers (CDSChecker,
// Norris and Demsky, OOPSLA 2013, and the checkers after it), each written
// afresh on std::atomic and std::thread, small, and built for the check: a
// spinning barrier, Dekker's lock with fences, the kernel's reader-writer
// spin lock, the MCS queue lock, a bounded multi-producer multi-consumer
// queue, the Michael-Scott queue, the Chase-Lev work-stealing deque and a
// single-producer single-consumer queue with an eventcount. Under the
// default options (the reduced search, the C++ memory model) each correct
// structure passes, every execution explored but those the default rules
// leave out (a spinning thread going on while another can, a waiting loop
// going round while another thread can go on, a second spurious wake-up); each of the two bugs the
// papers found in published code (the deque's grown array published relaxed, the eventcount's count
// read relaxed, which loses the consumer's wake-up) is found, and so is each order or fence whose
// weakening breaks a structure, as the failure it makes: a data race on the data it guards or hands
// over, a value lost or a deadlock. On the smaller ones the plain search reaches the reduced one's
// verdict.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "zylo_check.h"

namespace {

namespace check = zylo::check;

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kAcquire = std::memory_order_acquire;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kBoth = std::memory_order_acq_rel;
constexpr auto kOrdered = std::memory_order_seq_cst;

// The plain data a structure guards or hands over, reset by each body. Read
// and written through calls of their own, so that no compiler drops or
// merges the accesses the races are about.
int gData[2] = {};

[[gnu::noinline]] void writeData(int at, int value) {
    gData[at] = value;
}
[[gnu::noinline]] int readData(int at) {
    return gData[at];
}
// A critical section's work: a plain increment, whose updates a lock that
// lets two threads in together would lose.
[[gnu::noinline]] void increment() {
    gData[0] = gData[0] + 1;
}

}  // namespace

namespace {

// A spinning barrier for a fixed number of threads. Each arrival counts
// itself in; the last one resets the count and opens the next round, on
// whose number the others spin. What a thread did before it arrived is
// visible to each thread after it leaves: the last arrival's increment
// acquires the earlier ones (the increments form one release sequence), and
// the others acquire the round it opens, with all that.
template <std::memory_order kArrive, std::memory_order kSpin>
class SpinningBarrier {
  public:
    explicit SpinningBarrier(unsigned threads) : threads_(threads) {}

    void wait() {
        const unsigned round = round_.load(kRelaxed);
        if (arrived_.fetch_add(1, kArrive) == threads_ - 1) {
            // Relaxed: the round's release publishes it to the next arrivals.
            arrived_.store(0, kRelaxed);
            round_.fetch_add(1, kRelease);
            return;
        }
        while (round_.load(kSpin) == round) {
        }
    }

  private:
    const unsigned threads_;
    std::atomic<unsigned> arrived_{0};
    std::atomic<unsigned> round_{0};
};

// Two threads, two rounds: each writes its own word, meets the other, reads
// the other's, meets it again and writes its own once more, which must come
// after the other's read.
template <std::memory_order kArrive, std::memory_order kSpin>
void barrier() {
    gData[0] = gData[1] = 0;
    SpinningBarrier<kArrive, kSpin> barrier(2);
    auto run = [&barrier](int self) {
        writeData(self, self + 1);
        barrier.wait();
        check::expect(readData(1 - self) == 2 - self, "the other's word was not written yet");
        barrier.wait();
        writeData(self, 0);
    };
    std::thread other(run, 1);
    run(0);
    other.join();
}

}  // namespace

namespace {

// Dekker's lock with relaxed accesses and fences. A thread raises its flag
// and, after a sequentially consistent fence, looks at the other's: of two
// threads that both raise theirs, the fences make at least one see the
// other's, and the turn says which one backs off. The acquire fence on entry
// and the release fence before the flag drops hand the critical section on.
template <bool kFenceAfterFlag, bool kEntryFence, bool kExitFence>
class DekkerLock {
  public:
    void lock(int self) {
        const int other = 1 - self;
        raise(self);
        while (wants_[other].load(kRelaxed)) {
            if (turn_.load(kRelaxed) != self) {
                wants_[self].store(false, kRelaxed);
                while (turn_.load(kRelaxed) != self) {
                }
                raise(self);
            }
        }
        if (kEntryFence) std::atomic_thread_fence(kAcquire);
    }

    void unlock(int self) {
        turn_.store(1 - self, kRelaxed);
        if (kExitFence) std::atomic_thread_fence(kRelease);
        wants_[self].store(false, kRelaxed);
    }

  private:
    void raise(int self) {
        wants_[self].store(true, kRelaxed);
        if (kFenceAfterFlag) std::atomic_thread_fence(kOrdered);
    }

    std::atomic<bool> wants_[2] = {{false}, {false}};
    std::atomic<int> turn_{0};
};

// Two threads, each incrementing the count in the critical section once.
template <bool kFenceAfterFlag, bool kEntryFence, bool kExitFence>
void dekker() {
    gData[0] = 0;
    DekkerLock<kFenceAfterFlag, kEntryFence, kExitFence> lock;
    auto run = [&lock](int self) {
        lock.lock(self);
        increment();
        lock.unlock(self);
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    check::expect(readData(0) == 2, "an increment was lost");
}

}  // namespace

namespace {

// The Linux kernel's reader-writer spin lock: one word, a bias less one per reader
// and less the whole bias for a writer. A locker that finds the lock taken
// gives its share back and waits for the word to allow it, with relaxed
// loads; a lock acquires and an unlock releases.
template <std::memory_order kReadUnlock, std::memory_order kWriteUnlock>
class SpinRwLock {
  public:
    void readLock() {
        while (word_.fetch_sub(1, kAcquire) <= 0) {
            word_.fetch_add(1, kRelaxed);
            while (word_.load(kRelaxed) <= 0) {
            }
        }
    }
    void readUnlock() {
        word_.fetch_add(1, kReadUnlock);
    }

    void writeLock() {
        while (word_.fetch_sub(kBias, kAcquire) != kBias) {
            word_.fetch_add(kBias, kRelaxed);
            while (word_.load(kRelaxed) != kBias) {
            }
        }
    }
    void writeUnlock() {
        word_.fetch_add(kBias, kWriteUnlock);
    }

  private:
    static constexpr int kBias = 0x00100000;
    std::atomic<int> word_{kBias};
};

// Two threads, each reading the count under a read lock and then
// incrementing it under the write lock.
template <std::memory_order kReadUnlock, std::memory_order kWriteUnlock>
void rwlock() {
    gData[0] = 0;
    SpinRwLock<kReadUnlock, kWriteUnlock> lock;
    auto run = [&lock] {
        lock.readLock();
        check::expect(readData(0) <= 1, "read an increment not made yet");
        lock.readUnlock();
        lock.writeLock();
        increment();
        lock.writeUnlock();
    };
    std::thread other(run);
    run();
    other.join();
    check::expect(readData(0) == 2, "an increment was lost");
}

}  // namespace

namespace {

// The MCS queue lock. Each locker brings a node of its own and swaps it in
// as the queue's tail; one that found a predecessor links itself behind it
// and spins on its own node's gate until the predecessor opens it. An
// unlocker with no successor linked yet swings the tail back to empty, or,
// when a locker came meanwhile, waits for its link and opens its gate.
template <std::memory_order kSwap, std::memory_order kEmptyTail, std::memory_order kOpen>
class McsLock {
  public:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::atomic<int> gate{0};
    };

    void lock(Node& me) {
        // Relaxed: the node is nobody else's until the swap publishes it.
        me.next.store(nullptr, kRelaxed);
        me.gate.store(1, kRelaxed);
        Node* const predecessor = tail_.exchange(&me, kSwap);
        if (predecessor == nullptr) return;
        predecessor->next.store(&me, kRelease);
        while (me.gate.load(kAcquire) != 0) {
        }
    }

    void unlock(Node& me) {
        Node* next = me.next.load(kAcquire);
        if (next == nullptr) {
            Node* expected = &me;
            if (tail_.compare_exchange_strong(expected, nullptr, kEmptyTail, kAcquire)) return;
            while ((next = me.next.load(kAcquire)) == nullptr) {
            }
        }
        next->gate.store(0, kOpen);
    }

  private:
    std::atomic<Node*> tail_{nullptr};
};

// Two threads with a node each, one taking the lock twice on its node, the
// other once, each incrementing the count under it.
template <std::memory_order kSwap, std::memory_order kEmptyTail, std::memory_order kOpen>
void mcs() {
    using Lock = McsLock<kSwap, kEmptyTail, kOpen>;
    gData[0] = 0;
    Lock lock;
    auto run = [&lock](int turns) {
        typename Lock::Node node;
        for (int turn = 0; turn < turns; ++turn) {
            lock.lock(node);
            increment();
            lock.unlock(node);
        }
    };
    std::thread other(run, 1);
    run(2);
    other.join();
    check::expect(readData(0) == 3, "an increment was lost");
}

}  // namespace

namespace {

// A bounded queue for many producers and consumers. One word counts the
// reads and the writes begun (16 bits each), taken by compare-exchange; two
// more count those finished. A writer that took a slot waits until every
// read begun before it is finished, and a reader until every write begun
// before it is: finishing releases the slot's data, and waiting acquires it.
template <unsigned kSlots, std::memory_order kFinishWrite, std::memory_order kFinishRead>
class BoundedQueue {
  public:
    // The slot to write, or nullptr when full.
    int* beginWrite() {
        unsigned begun = begun_.load(kAcquire);
        unsigned reads = 0;
        unsigned writes = 0;
        do {
            reads = begun >> 16;
            writes = begun & 0xFFFF;
            if (writes == ((reads + kSlots) & 0xFFFF)) return nullptr;
        } while (
            !begun_.compare_exchange_weak(begun, (reads << 16) | ((writes + 1) & 0xFFFF), kBoth));
        while ((read_.load(kAcquire) & 0xFFFF) != reads) {
        }
        return &slots_[writes % kSlots];
    }
    void finishWrite() {
        written_.fetch_add(1, kFinishWrite);
    }

    // The slot to read, or nullptr when empty.
    int* beginRead() {
        unsigned begun = begun_.load(kAcquire);
        unsigned reads = 0;
        unsigned writes = 0;
        do {
            reads = begun >> 16;
            writes = begun & 0xFFFF;
            if (writes == reads) return nullptr;
        } while (!begun_.compare_exchange_weak(begun, begun + (1U << 16), kBoth));
        while ((written_.load(kAcquire) & 0xFFFF) != writes) {
        }
        return &slots_[reads % kSlots];
    }
    void finishRead() {
        read_.fetch_add(1, kFinishRead);
    }

  private:
    int slots_[kSlots] = {};
    std::atomic<unsigned> begun_{0};
    std::atomic<unsigned> read_{0};
    std::atomic<unsigned> written_{0};
};

[[gnu::noinline]] void fill(int* slot, int value) {
    *slot = value;
}
[[gnu::noinline]] int empty(const int* slot) {
    return *slot;
}

// One slot holding a first value; a producer that waits for room and puts a
// second, and a consumer that takes what it finds: the values come out in
// order, and the producer's write comes after the consumer's read of the
// slot.
template <std::memory_order kFinishWrite, std::memory_order kFinishRead>
void boundedQueue() {
    BoundedQueue<1U, kFinishWrite, kFinishRead> queue;
    fill(queue.beginWrite(), 17);
    queue.finishWrite();
    std::vector<int> taken;
    std::thread producer([&queue] {
        int* slot = nullptr;
        while ((slot = queue.beginWrite()) == nullptr) {
        }
        fill(slot, 18);
        queue.finishWrite();
    });
    std::thread consumer([&queue, &taken] {
        while (const int* slot = queue.beginRead()) {
            taken.push_back(empty(slot));
            queue.finishRead();
        }
    });
    producer.join();
    consumer.join();
    while (const int* slot = queue.beginRead()) {
        taken.push_back(empty(slot));
        queue.finishRead();
    }
    check::expect(taken == std::vector<int>{17, 18}, "the values did not come out in order");
}

}  // namespace

namespace {

// The Michael-Scott queue over a fixed pool of nodes, each link an index with
// a count beside it in one 64-bit word against ABA. An enqueuer links its
// node behind the last with a release compare-exchange and swings the tail
// on; a dequeuer moves the head on to the next node, whose value it read
// after acquiring the link, and keeps the old dummy node as its own to reuse.
// Each thread takes its nodes from a free list of its own.
template <std::memory_order kLink>
class MsQueue {
  public:
    static constexpr int kThreads = 2;
    static constexpr unsigned kNone = 0;

    MsQueue() {
        // Node 1 is the first dummy; each thread owns two more.
        nodes_[1].next.store(pack(kNone, 0), kRelaxed);
        head_.store(pack(1, 0), kRelaxed);
        tail_.store(pack(1, 0), kRelaxed);
        for (int t = 0; t < kThreads; ++t) {
            free_[t][0] = static_cast<unsigned>(2 + 2 * t);
            free_[t][1] = static_cast<unsigned>(3 + 2 * t);
        }
    }

    void enqueue(int self, int value) {
        const unsigned node = take(self);
        nodes_[node].value = value;
        const std::uint64_t old = nodes_[node].next.load(kRelaxed);
        nodes_[node].next.store(pack(kNone, count(old)), kRelaxed);
        std::uint64_t tail = 0;
        for (;;) {
            tail = tail_.load(kAcquire);
            std::uint64_t next = nodes_[index(tail)].next.load(kAcquire);
            if (tail != tail_.load(kRelaxed)) continue;
            if (index(next) == kNone) {
                if (nodes_[index(tail)].next.compare_exchange_strong(
                        next, pack(node, count(next) + 1), kLink, kRelaxed)) {
                    break;
                }
            }
            // The tail lags: help it on.
            const unsigned behind = index(nodes_[index(tail)].next.load(kAcquire));
            tail_.compare_exchange_strong(tail, pack(behind, count(tail) + 1), kRelease, kRelaxed);
        }
        tail_.compare_exchange_strong(tail, pack(node, count(tail) + 1), kRelease, kRelaxed);
    }

    // The value at the head, or 0 when empty.
    int dequeue(int self) {
        for (;;) {
            std::uint64_t head = head_.load(kAcquire);
            std::uint64_t tail = tail_.load(kRelaxed);
            const std::uint64_t next = nodes_[index(head)].next.load(kAcquire);
            if (head != head_.load(kRelaxed)) continue;
            if (index(head) == index(tail)) {
                if (index(next) == kNone) return 0;
                tail_.compare_exchange_strong(tail, pack(index(next), count(tail) + 1), kRelease,
                                              kRelaxed);
                continue;
            }
            const int value = readValue(index(next));
            if (head_.compare_exchange_strong(head, pack(index(next), count(head) + 1), kRelease,
                                              kRelaxed)) {
                give(self, index(head));
                return value;
            }
        }
    }

  private:
    struct Node {
        int value = 0;
        std::atomic<std::uint64_t> next{0};
    };

    static std::uint64_t pack(unsigned node, unsigned count) {
        return (std::uint64_t{count} << 32) | node;
    }
    static unsigned index(std::uint64_t link) {
        return static_cast<unsigned>(link & 0xFFFFFFFFU);
    }
    static unsigned count(std::uint64_t link) {
        return static_cast<unsigned>(link >> 32);
    }

    [[gnu::noinline]] int readValue(unsigned node) const {
        return nodes_[node].value;
    }

    unsigned take(int self) {
        for (unsigned& slot : free_[self]) {
            if (slot != kNone) {
                const unsigned node = slot;
                slot = kNone;
                return node;
            }
        }
        check::expect(false, "a thread ran out of nodes");
        return kNone;
    }
    void give(int self, unsigned node) {
        for (unsigned& slot : free_[self]) {
            if (slot == kNone) {
                slot = node;
                return;
            }
        }
        check::expect(false, "a thread's free list overflowed");
    }

    Node nodes_[2 + 2 * kThreads];
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
    unsigned free_[kThreads][2] = {};
};

// Two threads, each enqueueing a value and then dequeueing one: each finds
// one, and the two come out as they went in.
template <std::memory_order kLink>
void msQueue() {
    MsQueue<kLink> queue;
    int out[2] = {};
    auto run = [&queue, &out](int self) {
        queue.enqueue(self, 17 + 20 * self);
        out[self] = queue.dequeue(self);
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    check::expect(out[0] != 0 && out[1] != 0, "a dequeue after an enqueue found none");
    check::expect(out[0] + out[1] == 17 + 37, "a value was lost or taken twice");
}

}  // namespace

namespace {

// The Chase-Lev work-stealing deque with C11 atomics, as published (Le,
// Pop, Cohen and Zappa Nardelli, PPoPP 2013). The owner pushes and takes at
// the bottom; thieves steal at the top. A full array is replaced by one twice
// its size with the live elements copied over, and the push goes on into the
// new one. A thief reads the array after it read the bottom that covers its
// element, so the array must be published to it: stored with release and
// loaded with acquire, as the published code did not. Old arrays stay until
// the deque goes, since a thief may still read one.
struct Ring {
    explicit Ring(long capacity) : size(capacity) {}
    std::atomic<int>& at(long index) {
        return slots[index % size];
    }
    const long size;
    std::atomic<int> slots[4] = {};
};

template <std::memory_order kPublish, std::memory_order kSteal, bool kReloadAfterGrowing>
class WorkStealingDeque {
  public:
    static constexpr int kEmpty = -1;
    static constexpr int kAbort = -2;

    explicit WorkStealingDeque(long slots) {
        rings_.push_back(new Ring(slots));
        ring_.store(rings_.back(), kRelaxed);
    }
    ~WorkStealingDeque() {
        for (Ring* ring : rings_)
            delete ring;
    }

    void push(int value) {
        const long b = bottom_.load(kRelaxed);
        const long t = top_.load(kAcquire);
        Ring* ring = ring_.load(kRelaxed);
        if (b - t > ring->size - 1) {
            grow(ring, t, b);
            if (kReloadAfterGrowing) ring = ring_.load(kRelaxed);
        }
        ring->at(b).store(value, kRelaxed);
        std::atomic_thread_fence(kRelease);
        bottom_.store(b + 1, kRelaxed);
    }

    int take() {
        const long b = bottom_.load(kRelaxed) - 1;
        Ring* ring = ring_.load(kRelaxed);
        bottom_.store(b, kRelaxed);
        std::atomic_thread_fence(kOrdered);
        long t = top_.load(kRelaxed);
        if (t > b) {
            bottom_.store(b + 1, kRelaxed);
            return kEmpty;
        }
        int value = ring->at(b).load(kRelaxed);
        if (t == b) {
            // The last element: the owner and a thief race for it on the top.
            if (!top_.compare_exchange_strong(t, t + 1, kOrdered, kRelaxed)) value = kEmpty;
            bottom_.store(b + 1, kRelaxed);
        }
        return value;
    }

    int steal() {
        long t = top_.load(kAcquire);
        std::atomic_thread_fence(kOrdered);
        const long b = bottom_.load(kAcquire);
        if (t >= b) return kEmpty;
        Ring* ring = ring_.load(kSteal);
        const int value = ring->at(t).load(kRelaxed);
        if (!top_.compare_exchange_strong(t, t + 1, kOrdered, kRelaxed)) return kAbort;
        return value;
    }

  private:
    void grow(Ring* ring, long t, long b) {
        rings_.push_back(new Ring(2 * ring->size));
        Ring* bigger = rings_.back();
        for (long i = t; i < b; ++i)
            bigger->at(i).store(ring->at(i).load(kRelaxed), kRelaxed);
        ring_.store(bigger, kPublish);
    }

    std::atomic<long> top_{0};
    std::atomic<long> bottom_{0};
    std::atomic<Ring*> ring_{nullptr};
    std::vector<Ring*> rings_;  // the owner's
};

// The owner pushes 1 and 2 into one slot, which grows the array, and takes
// twice, racing a thief that steals once for the last; each value comes out
// once.
template <std::memory_order kPublish, std::memory_order kSteal, bool kReloadAfterGrowing>
void workStealingDeque() {
    using Deque = WorkStealingDeque<kPublish, kSteal, kReloadAfterGrowing>;
    Deque deque(1);
    int stolen = Deque::kEmpty;
    std::thread thief([&deque, &stolen] { stolen = deque.steal(); });
    deque.push(1);
    deque.push(2);
    std::vector<int> out = {deque.take(), deque.take()};
    thief.join();
    out.push_back(stolen);
    out.push_back(deque.take());
    int seen[3] = {};
    for (const int value : out) {
        if (value >= 0) seen[value] += 1;
    }
    check::expect(seen[1] == 1 && seen[2] == 1, "a value was lost or came out twice");
}

}  // namespace

namespace {

// A single-producer single-consumer queue of linked nodes, whose consumer
// sleeps on an eventcount when it finds the queue empty. The consumer marks
// the count as waited on, looks at the queue again and waits, under the
// eventcount's mutex, only while the count is the one it marked. The producer
// links a node and then reads the count: where it is marked, it bumps it
// under the mutex and wakes the waiters. Read with a load, the count can be
// read as it was before the consumer marked it while the consumer's second
// look misses the node (store buffering): nobody wakes the consumer. Read
// with a read-modify-write, it is ordered with the mark: after it, the
// producer sees the mark; before it, the mark reads the producer's update,
// which, a release, hands the consumer the node. A relaxed update hands over
// nothing, and the second look can miss the node again.
template <bool kUpdate, std::memory_order kSignal>
class EventCount {
  public:
    void signal() {
        const unsigned seen = kUpdate ? count_.fetch_add(0, kSignal) : count_.load(kSignal);
        if ((seen & kWaitedOn) == 0) return;
        std::unique_lock<std::mutex> lock(mutex_);
        unsigned expected = seen;
        while (!count_.compare_exchange_weak(expected, (expected + 1) & ~kWaitedOn, kRelaxed)) {
        }
        const unsigned waiters = waiters_;
        waiters_ = 0;
        lock.unlock();
        if (waiters != 0) woken_.notify_all();
    }

    // Marks the count as waited on and returns it, for wait().
    unsigned prepare() {
        return count_.fetch_or(kWaitedOn, kOrdered) & ~kWaitedOn;
    }

    // Waits while the count is `prepared`: until the next signal after
    // prepare(), or a spurious wake-up.
    void wait(unsigned prepared) {
        if ((count_.load(kOrdered) & ~kWaitedOn) != prepared) return;
        std::unique_lock<std::mutex> lock(mutex_);
        if ((count_.load(kOrdered) & ~kWaitedOn) != prepared) return;
        waiters_ += 1;
        woken_.wait(lock);
    }

  private:
    static constexpr unsigned kWaitedOn = 0x80000000U;
    std::atomic<unsigned> count_{0};
    unsigned waiters_ = 0;  // under mutex_
    std::mutex mutex_;
    std::condition_variable woken_;
};

template <bool kUpdate, std::memory_order kSignal>
class SpscQueue {
  public:
    SpscQueue() : head_(new Node(0)), tail_(head_) {}
    ~SpscQueue() {
        delete tail_;
    }

    void enqueue(int value) {
        Node* node = new Node(value);
        head_->next.store(node, kRelease);
        head_ = node;
        ready_.signal();
    }

    int dequeue() {
        for (;;) {
            if (const int value = tryDequeue()) return value;
            const unsigned prepared = ready_.prepare();
            if (const int value = tryDequeue()) return value;
            ready_.wait(prepared);
        }
    }

  private:
    struct Node {
        explicit Node(int v) : value(v) {}
        std::atomic<Node*> next{nullptr};
        int value;
    };

    // The next value, or 0 when empty; the node before it is the consumer's
    // to free.
    int tryDequeue() {
        Node* next = tail_->next.load(kAcquire);
        if (next == nullptr) return 0;
        const int value = next->value;
        delete tail_;
        tail_ = next;
        return value;
    }

    Node* head_;  // the producer's
    Node* tail_;  // the consumer's
    EventCount<kUpdate, kSignal> ready_;
};

// A producer puts one value; the consumer takes it, sleeping while it waits.
template <bool kUpdate, std::memory_order kSignal>
void spscQueue() {
    SpscQueue<kUpdate, kSignal> queue;
    int taken = 0;
    std::thread consumer([&queue, &taken] { taken = queue.dequeue(); });
    std::thread producer([&queue] { queue.enqueue(11); });
    producer.join();
    consumer.join();
    check::expect(taken == 11, "the consumer took another value");
}

}  // namespace

namespace {

// A benchmark, correct or with a bug, the failure its bug makes (None: it
// passes), and whether the plain search is cheap enough on it to run too.
struct Benchmark {
    const char* name;
    void (*body)();
    check::Failure failure;
    bool plainToo = false;
};

void PrintTo(const Benchmark& benchmark, std::ostream* out) {
    *out << benchmark.name;
}

const Benchmark kBenchmarks[] = {
    {"barrier", barrier<kBoth, kAcquire>, check::Failure::None, true},
    {"barrier, arrivals without acquire", barrier<kRelease, kAcquire>, check::Failure::DataRace,
     true},
    {"barrier, spin relaxed", barrier<kBoth, kRelaxed>, check::Failure::DataRace, true},

    {"dekker with fences", dekker<true, true, true>, check::Failure::None},
    {"dekker, no fence after the flag", dekker<false, true, true>, check::Failure::DataRace, true},
    {"dekker, no acquire fence on entry", dekker<true, false, true>, check::Failure::DataRace,
     true},
    {"dekker, no release fence on exit", dekker<true, true, false>, check::Failure::DataRace, true},

    {"reader-writer lock", rwlock<kRelease, kRelease>, check::Failure::None, true},
    {"reader-writer lock, read unlock relaxed", rwlock<kRelaxed, kRelease>,
     check::Failure::DataRace, true},
    {"reader-writer lock, write unlock relaxed", rwlock<kRelease, kRelaxed>,
     check::Failure::DataRace, true},

    {"mcs lock", mcs<kBoth, kBoth, kRelease>, check::Failure::None},
    {"mcs lock, swap without acquire", mcs<kRelease, kBoth, kRelease>, check::Failure::DataRace,
     true},
    {"mcs lock, tail emptied without release", mcs<kBoth, kAcquire, kRelease>,
     check::Failure::DataRace, true},
    {"mcs lock, gate opened relaxed", mcs<kBoth, kBoth, kRelaxed>, check::Failure::DataRace, true},

    {"bounded queue", boundedQueue<kRelease, kRelease>, check::Failure::None},
    {"bounded queue, write finished relaxed", boundedQueue<kRelaxed, kRelease>,
     check::Failure::DataRace, true},
    {"bounded queue, read finished relaxed", boundedQueue<kRelease, kRelaxed>,
     check::Failure::DataRace, true},

    {"ms queue", msQueue<kRelease>, check::Failure::None},
    {"ms queue, link relaxed", msQueue<kRelaxed>, check::Failure::DataRace},

    {"chase-lev deque, array published", workStealingDeque<kRelease, kAcquire, true>,
     check::Failure::None},
    // The plain search finds this race only after some 34,000 executions:
    // too many for an unoptimised build.
    {"chase-lev deque, array relaxed", workStealingDeque<kRelaxed, kRelaxed, true>,
     check::Failure::DataRace, false},
    {"chase-lev deque, old array pushed to", workStealingDeque<kRelease, kAcquire, false>,
     check::Failure::Expectation, true},

    {"spsc queue, signal by update", spscQueue<true, kOrdered>, check::Failure::None},
    {"spsc queue, signal by relaxed update", spscQueue<true, kRelaxed>, check::Failure::Deadlock,
     true},
    {"spsc queue, signal by relaxed load", spscQueue<false, kRelaxed>, check::Failure::Deadlock,
     true},
    {"spsc queue, signal by seq_cst load", spscQueue<false, kOrdered>, check::Failure::Deadlock},
};

std::string testName(const char* name) {
    std::string out;
    bool upper = true;
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return out;
}

check::Result explore(const Benchmark& benchmark, check::Search search) {
    check::Options options;
    options.name = benchmark.name;
    options.print = false;
    options.search = search;
    return check::explore(options, benchmark.body);
}

// Whether a pass explored every execution but those the default options
// leave out: a spinning thread going on while another can (a yield lets the
// others run), a waiting loop going round while another thread can go on,
// and more than one spurious wake-up.
bool everyExecutionExplored(const check::Result& result) {
    if (result.verdict == check::Verdict::Complete) return true;
    if (result.verdict != check::Verdict::CompleteWithinBounds) return false;
    std::string rules = result.cutBy + ", ";
    for (const char* rule :
         {"a yield lets another thread run, ", "a waiting loop lets the other threads run, ",
          "spurious wake-ups 1, "}) {
        const size_t at = rules.find(rule);
        if (at != std::string::npos) rules.erase(at, std::string(rule).size());
    }
    return rules.empty();
}

class C11Benchmarks : public ::testing::TestWithParam<Benchmark> {};

TEST_P(C11Benchmarks, FailOnlyWhereTheirBugIs) {
    const Benchmark& benchmark = GetParam();
    const check::Result result = explore(benchmark, check::Search::Reduced);
    if (benchmark.failure == check::Failure::None) {
        EXPECT_TRUE(everyExecutionExplored(result)) << result.summary << "\n" << result.report;
    } else {
        EXPECT_EQ(result.verdict, check::Verdict::Failed) << result.summary;
        EXPECT_EQ(result.failure, benchmark.failure) << result.summary << "\n" << result.report;
    }
}

INSTANTIATE_TEST_SUITE_P(Suite, C11Benchmarks, ::testing::ValuesIn(kBenchmarks),
                         [](const ::testing::TestParamInfo<Benchmark>& entry) {
                             return testName(entry.param.name);
                         });

// The benchmarks small enough for the plain search.
std::vector<Benchmark> smallOnes() {
    std::vector<Benchmark> small;
    for (const Benchmark& benchmark : kBenchmarks) {
        if (benchmark.plainToo) small.push_back(benchmark);
    }
    return small;
}

class C11BenchmarksPlain : public ::testing::TestWithParam<Benchmark> {};

TEST_P(C11BenchmarksPlain, ReachTheReducedSearchsVerdict) {
    const Benchmark& benchmark = GetParam();
    const check::Result reduced = explore(benchmark, check::Search::Reduced);
    const check::Result plain = explore(benchmark, check::Search::Plain);
    EXPECT_EQ(plain.verdict, reduced.verdict) << plain.summary << "\n" << reduced.summary;
    EXPECT_EQ(plain.failure, reduced.failure) << plain.summary << "\n" << reduced.summary;
}

INSTANTIATE_TEST_SUITE_P(Suite, C11BenchmarksPlain, ::testing::ValuesIn(smallOnes()),
                         [](const ::testing::TestParamInfo<Benchmark>& entry) {
                             return testName(entry.param.name);
                         });

}  // namespace
