// SPDX-FileCopyrightText: 2026 The libzylo_common authors
// SPDX-License-Identifier: Apache-2.0

#include "queue.h"

// Passes numbers between threads, oldest first: put adds under the mutex and notifies after
// releasing it, and take sleeps while the queue is empty.
void Queue::put(int item) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
    }
    nonEmpty_.notify_one();
}

int Queue::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    nonEmpty_.wait(lock, [this] { return !items_.empty(); });
    const int item = items_.front();
    items_.pop_front();
    return item;
}
