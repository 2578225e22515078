/*
 * Implements a collection as one vector of owning pointers; an item finds its position by
 * searching that vector instead of storing it. Adding or deleting an item sends Notify for that
 * item and then goes through Changed, which calls Update only while no BeginUpdate is open. Clear
 * and Assign open such a bracket themselves, so their whole batch ends in a single
 * Update(nullptr), or in none yet if an outer bracket is still open.
 */
#include "foundation/rtl/collection.h"
#include "foundation/rtl/exception_fwd.h"

#include <fmt/format.h>

#include <algorithm>

namespace zel {

// --- TCollectionItem

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].get() == this) return static_cast<int>(i);
  return -1;
}

void TCollectionItem::SetIndex(int value) {
  // An item without a collection has index -1 and is left alone; a value outside the list raises
  // in Move.
  const int current = Index();
  if (current >= 0 && current != value) FCollection->Move(current, value);
}

TPersistent* TCollectionItem::GetOwner() const {
  return FCollection;
}

void TCollectionItem::Changed(bool allItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(allItems ? nullptr : this);
}

// --- TCollection

TCollection::TCollection(const TClassInfo& itemClass) : FItemClass(&itemClass) {
  ZEL_ASSERT(itemClass.InheritsFrom(TCollectionItem::StaticClassInfo()),
             itemClass.Name() + " is not a collection item class");
}

// Descendants are gone by now, so items are freed without notifications.
TCollection::~TCollection() = default;

void TCollection::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Raise<EListError>(fmt::format("List index out of bounds ({})", index));
}

TCollectionItem* TCollection::GetItem(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].get();
}

TCollectionItem* TCollection::Add() {
  return Insert(Count());
}

TCollectionItem* TCollection::Insert(int index) {
  if (index < 0 || index > Count()) Raise<EListError>(fmt::format("List index out of bounds ({})", index));
  std::unique_ptr<TPersistent> created = FItemClass->Create();
  ZEL_ASSERT(created != nullptr, FItemClass->Name() + " cannot be created by its collection");
  ZEL_ASSERT(dynamic_cast<TCollectionItem*>(created.get()) != nullptr,
             FItemClass->Name() + " is no collection item");
  // The static_cast relies on the dynamic_cast check just above.
  std::unique_ptr<TCollectionItem> item(static_cast<TCollectionItem*>(created.release()));
  TCollectionItem* result = item.get();
  // Owner, ID and place in the list are set before Notify, so a cnAdded handler can already use
  // Index() and ID().
  result->FCollection = this;
  result->FID = FNextID++;
  FItems.insert(FItems.begin() + index, std::move(item));
  Notify(result, cnAdded);
  Changed();
  return result;
}

void TCollection::Delete(int index) {
  CheckIndex(index);
  TCollectionItem* item = FItems[static_cast<size_t>(index)].get();
  // Sent while the item is still alive and in the list, so the handler can read it.
  Notify(item, cnDeleting);
  // Notify may have moved items; delete the one it was told about.
  const auto it =
      std::find_if(FItems.begin(), FItems.end(), [item](const auto& p) { return p.get() == item; });
  if (it != FItems.end()) FItems.erase(it);
  Changed();
}

void TCollection::Move(int curIndex, int newIndex) {
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  if (curIndex == newIndex) return;
  auto item = std::move(FItems[static_cast<size_t>(curIndex)]);
  // newIndex is the final position, counted after the removal: with A B C D, Move(0, 2) gives B C
  // D, then B C A D.
  FItems.erase(FItems.begin() + curIndex);
  FItems.insert(FItems.begin() + newIndex, std::move(item));
  Changed();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  try {
    while (!FItems.empty()) Delete(Count() - 1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(uint32_t id) const {
  for (const auto& item : FItems)
    if (item->FID == id) return item.get();
  return nullptr;
}

void TCollection::EndUpdate() {
  ZEL_ASSERT(FUpdateCount > 0, "EndUpdate without BeginUpdate");
  --FUpdateCount;
  // The outermost EndUpdate calls Update even when nothing changed in between.
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Assign(const TPersistent& source) {
  const auto* src = dynamic_cast<const TCollection*>(&source);
  if (!src) return TPersistent::Assign(source);
  // Without this test, Clear below would empty the source before it is copied.
  if (src == this) return;
  BeginUpdate();
  try {
    Clear();
    // Copies are created from this collection's item class, not the source's, and get new IDs.
    for (const auto& item : src->FItems) Add()->Assign(*item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace zel
