#include "foundation/ref_storage.h"

#include <algorithm>
#include <vector>

namespace zel {

void TRefStorage::AddRef(std::type_index Cl, void* ob, TRefChangeEvent OnChange) {
  std::lock_guard g(FLock);
  auto it = std::find_if(FRoot.begin(), FRoot.end(), [&](const TRefRecord& r) { return r.aClass == Cl; });
  if (it != FRoot.end()) {
    it->aObject = ob;
    it->aChangeProc = std::move(OnChange);
  } else {
    FRoot.push_front({Cl, ob, std::move(OnChange)});
  }
}

bool TRefStorage::findRef(std::type_index Cl, void*& ob) const {
  std::lock_guard g(FLock);
  for (const TRefRecord& r : FRoot) {
    if (r.aClass == Cl) {
      ob = r.aObject;
      return true;
    }
  }
  return false;
}

void TRefStorage::RemoveRef(std::type_index Cl) {
  std::lock_guard g(FLock);
  auto it = std::find_if(FRoot.begin(), FRoot.end(), [&](const TRefRecord& r) { return r.aClass == Cl; });
  if (it != FRoot.end()) FRoot.erase(it);
}

void TRefStorage::Clear() {
  std::lock_guard g(FLock);
  FRoot.clear();
}

void TRefStorage::NotifyChange(void* From) {
  std::lock_guard g(FLock);
  // A callback may change the store: walk the keys present at the start and look each one
  // up again, so that an entry removed meanwhile is not called.
  std::vector<std::type_index> keys;
  for (const TRefRecord& r : FRoot) keys.push_back(r.aClass);
  for (const std::type_index& key : keys) {
    auto it = std::find_if(FRoot.begin(), FRoot.end(), [&](const TRefRecord& r) { return r.aClass == key; });
    if (it == FRoot.end() || !it->aChangeProc) continue;
    TRefChangeEvent proc = it->aChangeProc;  // the callback may replace its own entry
    proc(From, it->aObject);
  }
}

int TRefStorage::Count() const {
  std::lock_guard g(FLock);
  return static_cast<int>(FRoot.size());
}

}  // namespace zel
