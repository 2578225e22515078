#pragma once
// Owned collections: a collection owns its items, creates them from its item class, keeps them
// in order and tells descendants about changes (Notify for each item added or deleted, Update
// after changes unless inside BeginUpdate/EndUpdate). Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/rtl/persistent.h"

namespace zel {

class TCollection;

enum TCollectionNotification : uint8_t { cnAdded, cnExtracting, cnDeleting };

// An item of a collection. Created by its collection (Add, Insert) and destroyed by it
// (Delete, Clear, the collection's destruction); never delete one yourself.
class TCollectionItem : public TPersistent {
  ZEL_PERSISTENT(TCollectionItem, TPersistent)

  TCollectionItem() = default;

  TCollection* Collection() const { return FCollection; }
  // Position in the collection, -1 without one.
  int Index() const;
  // Moves the item to another position.
  void SetIndex(int value);
  // Unique within its collection, never reused.
  uint32_t ID() const { return FID; }
  virtual std::string GetDisplayName() const { return ClassName(); }
  TPersistent* GetOwner() const override;

 protected:
  // Tells the collection that this item (or, with allItems, the whole collection) changed.
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;  // borrowed: the collection owns the item
  uint32_t FID = 0;
};

class TCollection : public TPersistent {
  ZEL_PERSISTENT(TCollection, TPersistent)
  static constexpr bool kIsCollection = true;
  static void Publish(TPublisher<TCollection>& p) { p.Items<TCollectionItem>(); }

  // itemClass must derive from TCollectionItem and be creatable without arguments.
  explicit TCollection(const TClassInfo& itemClass = TCollectionItem::StaticClassInfo());
  ~TCollection() override;

  const TClassInfo& ItemClass() const { return *FItemClass; }
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises EListError for an index outside 0 .. Count - 1.
  TCollectionItem* GetItem(int index) const;

  TCollectionItem* Add();
  // A new item at index (0 .. Count).
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Move(int curIndex, int newIndex);
  void Clear();
  TCollectionItem* FindItemID(uint32_t id) const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // From another collection: clears this one and adds a copy (Assign) of each item.
  void Assign(const TPersistent& source) override;

 protected:
  // After a change: item is the changed item, or nullptr when the whole collection changed.
  virtual void Update(TCollectionItem* item) {}
  virtual void Notify(TCollectionItem* item, TCollectionNotification action) {}
  void Changed();
  void CheckIndex(int index) const;

 private:
  friend class TCollectionItem;

  const TClassInfo* FItemClass;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;  // owned
  int FUpdateCount = 0;
  uint32_t FNextID = 0;
};

// A collection with an owner (the object that holds it as a property).
class TOwnedCollection : public TCollection {
  ZEL_PERSISTENT(TOwnedCollection, TCollection)

  TOwnedCollection(TPersistent* owner, const TClassInfo& itemClass) : TCollection(itemClass), FOwner(owner) {}
  TPersistent* GetOwner() const override { return FOwner; }

 private:
  TPersistent* FOwner;  // borrowed; may be nullptr
};

}  // namespace zel
