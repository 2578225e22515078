#pragma once
// First-in first-out queues shared between threads.
// TThreadedQueueLinkedList blocks its consumers on a counting semaphore (the task pool feeds
// its dispatcher through one); TThreadedQueueNoWait never waits for anything but its lock
// (audio block timings, cached packets). Both: producers and consumers on any thread.

#include <cstdint>
#include <list>
#include <mutex>

#include "foundation/rtl/sync.h"

namespace zel {

template <class T>
class TThreadedQueueLinkedList {
 public:
  TThreadedQueueLinkedList() : FSemaphore(0, INT32_MAX) {}
  TThreadedQueueLinkedList(const TThreadedQueueLinkedList&) = delete;
  TThreadedQueueLinkedList& operator=(const TThreadedQueueLinkedList&) = delete;

  // An empty item is allowed (the task pool's stop request).
  void Enqueue(T Item) {
    std::list<T> node;  // node memory is taken outside the lock
    node.push_back(std::move(Item));
    {
      std::lock_guard g(FCriticalSection);
      FNodes.splice(FNodes.end(), node);
    }
    FSemaphore.Release(1);
  }

  // Waits up to Timeout milliseconds (INFINITE_WAIT: for ever). Anything but wrSignaled is
  // returned at once with Item untouched; the semaphore's count equals the number of nodes,
  // so a consumer that passed it always finds one.
  TWaitResult Dequeue(T& Item, uint32_t Timeout) {
    const TWaitResult r = FSemaphore.WaitFor(Timeout);
    if (r != TWaitResult::wrSignaled) return r;
    std::list<T> node;
    {
      std::lock_guard g(FCriticalSection);
      node.splice(node.end(), FNodes, FNodes.begin());
    }
    Item = std::move(node.front());
    return TWaitResult::wrSignaled;  // node memory is freed outside the lock
  }

  int Getcount() const {
    std::lock_guard g(FCriticalSection);
    return static_cast<int>(FNodes.size());
  }

 private:
  mutable std::mutex FCriticalSection;
  std::list<T> FNodes;
  TSemaphore FSemaphore;  // one count per node
};

template <class T>
class TThreadedQueueNoWait {
 public:
  TThreadedQueueNoWait() = default;
  TThreadedQueueNoWait(const TThreadedQueueNoWait&) = delete;
  TThreadedQueueNoWait& operator=(const TThreadedQueueNoWait&) = delete;

  void Enqueue(T Item) {
    std::list<T> node;
    node.push_back(std::move(Item));
    std::lock_guard g(FCriticalSection);
    FNodes.splice(FNodes.end(), node);
  }

  // False on an empty queue, Item untouched.
  bool Dequeue(T& Item) {
    std::list<T> node;
    {
      std::lock_guard g(FCriticalSection);
      if (FNodes.empty()) return false;
      node.splice(node.end(), FNodes, FNodes.begin());
    }
    Item = std::move(node.front());
    return true;
  }

  // Drops the head item.
  bool Dequeue() {
    std::list<T> node;
    std::lock_guard g(FCriticalSection);
    if (FNodes.empty()) return false;
    node.splice(node.end(), FNodes, FNodes.begin());
    return true;
  }

  bool Peek(T& Item) const {
    std::lock_guard g(FCriticalSection);
    if (FNodes.empty()) return false;
    Item = FNodes.front();
    return true;
  }

  void Clear() {
    std::list<T> old;
    {
      std::lock_guard g(FCriticalSection);
      old.swap(FNodes);
    }
  }

  int Getcount() const {
    std::lock_guard g(FCriticalSection);
    return static_cast<int>(FNodes.size());
  }

 private:
  mutable std::mutex FCriticalSection;
  std::list<T> FNodes;
};

}  // namespace zel
