#pragma once
// Owned collections with one selected item, and TGenericCollection, a typed collection that
// hands out items of one class (time sections, monotonic sections, slider marks). Used by one
// thread at a time.

#include "foundation/rtl/collection.h"

namespace zel {

class TSelectableCollectionItem;

class TSelectableCollection : public TOwnedCollection {
  ZEL_PERSISTENT(TSelectableCollection, TOwnedCollection)

  TSelectableCollection(TPersistent* owner, const TClassInfo& itemClass);

  // The selected item (not owned), nullptr when none; deleting it clears the selection.
  TSelectableCollectionItem* GetSelected() const { return FSelected; }
  // Selects item (one of ours) or, with nullptr, clears the selection.
  void SetSelected(TSelectableCollectionItem* item);

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  TSelectableCollectionItem* FSelected = nullptr;
};

class TSelectableCollectionItem : public TCollectionItem {
  ZEL_PERSISTENT(TSelectableCollectionItem, TCollectionItem)

  TSelectableCollectionItem() = default;

  // Whether this item is its collection's selected item.
  bool GetSelected() const;
  // True selects this item; false clears the selection only when it is this item.
  void SetSelected(bool value);
  // The following / preceding item of the collection; false when there is none.
  bool Next(TSelectableCollectionItem*& item) const;
  bool Prev(TSelectableCollectionItem*& item) const;

 protected:
  TSelectableCollection* SelectableCollection() const;
};

template <class T>
class TGenericCollection : public TSelectableCollection {
  static_assert(std::is_base_of_v<TSelectableCollectionItem, T>);

 public:
  using Inherited = TSelectableCollection;
  using ItemType = T;

  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info =
        detail::BuildClassInfo<TGenericCollection>("TGenericCollection<" + T::StaticClassInfo().Name() + ">");
    return info;
  }
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  static void Publish(TPublisher<TGenericCollection>& p) { p.template Items<T>(); }

  // itemClass: T or a descendant of T.
  explicit TGenericCollection(TPersistent* owner = nullptr,
                              const TClassInfo& itemClass = T::StaticClassInfo())
      : TSelectableCollection(owner, itemClass) {
    ZEL_ASSERT(itemClass.InheritsFrom(T::StaticClassInfo()),
               itemClass.Name() + " is no " + T::StaticClassInfo().Name());
  }

  // nullptr for an index outside 0 .. Count - 1.
  T* Items(int index) const { return index >= 0 && index < Count() ? Typed(GetItem(index)) : nullptr; }
  // Assigns value's settings to the item at index when index is below Count.
  void SetItems(int index, const T& value) {
    if (index >= 0 && index < Count()) GetItem(index)->Assign(value);
  }
  T* First() const { return Items(0); }
  T* Last() const { return Items(Count() - 1); }
  T* Selected() const { return static_cast<T*>(GetSelected()); }
  T* Add() { return Typed(TCollection::Add()); }
  T* Insert(int index) { return Typed(TCollection::Insert(index)); }

 private:
  // Every item is of the item class, which derives from T.
  static T* Typed(TCollectionItem* item) { return static_cast<T*>(item); }
};

}  // namespace zel
