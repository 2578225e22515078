#pragma once
// A pointer that either owns its object or borrows it, fixed when it is made: Owning(unique_ptr)
// frees the object with the handle, Borrowing(object) never frees it (the object must outlive
// the handle). For classes that sometimes own what they wrap, in place of a pointer and a flag.
// Move-only; a moved-from handle is empty.

#include <concepts>
#include <memory>
#include <utility>

namespace zel {

template <class T>
class TOwnedOrBorrowed {
 public:
  TOwnedOrBorrowed() = default;
  explicit TOwnedOrBorrowed(std::unique_ptr<T> Owned) : FOwned(std::move(Owned)), FObject(FOwned.get()) {}
  explicit TOwnedOrBorrowed(T& Borrowed) : FObject(&Borrowed) {}
  // A handle of a derived class, of the same kind.
  template <class U>
  requires std::convertible_to<U*, T*> TOwnedOrBorrowed(TOwnedOrBorrowed<U>&& Other)
  noexcept : FOwned(std::move(Other.FOwned)), FObject(std::exchange(Other.FObject, nullptr)) {}

  TOwnedOrBorrowed(TOwnedOrBorrowed&& Other) noexcept
      : FOwned(std::move(Other.FOwned)), FObject(std::exchange(Other.FObject, nullptr)) {}
  TOwnedOrBorrowed& operator=(TOwnedOrBorrowed&& Other) noexcept {
    FOwned = std::move(Other.FOwned);
    FObject = std::exchange(Other.FObject, nullptr);
    return *this;
  }

  T* get() const { return FObject; }
  T& operator*() const { return *FObject; }
  T* operator->() const { return FObject; }
  explicit operator bool() const { return FObject != nullptr; }
  bool IsOwner() const { return FOwned != nullptr; }

 private:
  template <class>
  friend class TOwnedOrBorrowed;

  std::unique_ptr<T> FOwned;  // set when owning
  T* FObject = nullptr;       // the object either way
};

template <class T>
TOwnedOrBorrowed<T> Owning(std::unique_ptr<T> Object) {
  return TOwnedOrBorrowed<T>(std::move(Object));
}

template <class T>
TOwnedOrBorrowed<T> Borrowing(T& Object) {
  return TOwnedOrBorrowed<T>(Object);
}

}  // namespace zel
