#pragma once
// A list of shared objects behind a lock: each call holds the lock for its duration, and
// Snapshot copies the references so that a reader keeps its items alive without the lock.

#include <memory>
#include <mutex>
#include <vector>

namespace zel {

template <typename T>
class TLockedList {
 public:
  // Appends item and answers its index; a null item adds nothing and answers the count.
  int Add(std::shared_ptr<T> item) {
    std::lock_guard lock(FLock);
    if (!item) return static_cast<int>(FItems.size());
    FItems.push_back(std::move(item));
    return static_cast<int>(FItems.size()) - 1;
  }
  void Clear() {
    std::vector<std::shared_ptr<T>> old;
    {
      std::lock_guard lock(FLock);
      old.swap(FItems);
    }
  }
  int Count() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FItems.size());
  }
  // Null outside the list.
  std::shared_ptr<T> Get(int index) const {
    std::lock_guard lock(FLock);
    if (index < 0 || index >= static_cast<int>(FItems.size())) return nullptr;
    return FItems[static_cast<size_t>(index)];
  }
  std::vector<std::shared_ptr<T>> Snapshot() const {
    std::lock_guard lock(FLock);
    return FItems;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::shared_ptr<T>> FItems;
};

}  // namespace zel
