#pragma once
// A locked store of one object per class, with an optional change callback per entry.
// Streams keep their auxiliary objects in one; track-bar marks keep their chapter data in
// one and notify it when a mark changes. The store never owns the objects.
//
// Threads: any. Every operation holds the store's re-entrant lock for its whole run, change
// callbacks included, so a callback may use the same store again.

#include <functional>
#include <list>
#include <mutex>
#include <typeindex>
#include <typeinfo>

namespace zel {

// Sender: what NotifyChange was called with; Ref: the entry's object.
using TRefChangeEvent = std::function<void(void* Sender, void* Ref)>;

class TRefStorage {
 public:
  TRefStorage() = default;
  TRefStorage(const TRefStorage&) = delete;
  TRefStorage& operator=(const TRefStorage&) = delete;
  ~TRefStorage() { Clear(); }

  // Stores ob under the class T, replacing the object and callback of an existing entry.
  template <class T>
  void AddRef(T* ob, TRefChangeEvent OnChange = {}) {
    AddRef(std::type_index(typeid(T)), static_cast<void*>(ob), std::move(OnChange));
  }
  // The object stored under T; false, and ob untouched, when there is none.
  template <class T>
  bool findRef(T*& ob) const {
    void* found = nullptr;
    if (!findRef(std::type_index(typeid(T)), found)) return false;
    ob = static_cast<T*>(found);
    return true;
  }
  template <class T>
  void RemoveRef() {
    RemoveRef(std::type_index(typeid(T)));
  }

  void Clear();
  // Calls every assigned callback, newest entry first, with (From, the entry's object).
  void NotifyChange(void* From);
  int Count() const;

 private:
  struct TRefRecord {
    std::type_index aClass;       // the key
    void* aObject;                // borrowed
    TRefChangeEvent aChangeProc;  // may be empty
  };

  void AddRef(std::type_index Cl, void* ob, TRefChangeEvent OnChange);
  bool findRef(std::type_index Cl, void*& ob) const;
  void RemoveRef(std::type_index Cl);

  mutable std::recursive_mutex FLock;
  std::list<TRefRecord> FRoot;  // newest first
};

}  // namespace zel
