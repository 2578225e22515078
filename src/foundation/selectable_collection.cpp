/*
 * Keeps one selected item per collection as a plain pointer in the collection. Items hold no flag
 * of their own: they ask their collection whether the pointer is theirs, so selecting one item
 * deselects the previous one. Notify clears the pointer when the item goes.
 */
#include "foundation/selectable_collection.h"

namespace zel {

TSelectableCollection::TSelectableCollection(TPersistent* owner, const TClassInfo& itemClass)
    : TOwnedCollection(owner, itemClass) {
  ZEL_ASSERT(itemClass.InheritsFrom(TSelectableCollectionItem::StaticClassInfo()),
             itemClass.Name() + " is no selectable item class");
}

void TSelectableCollection::SetSelected(TSelectableCollectionItem* item) {
  ZEL_ASSERT(!item || item->Collection() == this, "selected item of another collection");
  FSelected = item;
}

void TSelectableCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
  // Any notice about the selected item other than its addition clears the pointer, which would
  // otherwise dangle after the item is deleted.
  if (action != cnAdded && item == FSelected) FSelected = nullptr;
  TOwnedCollection::Notify(item, action);
}

TSelectableCollection* TSelectableCollectionItem::SelectableCollection() const {
  return dynamic_cast<TSelectableCollection*>(Collection());
}

bool TSelectableCollectionItem::GetSelected() const {
  const TSelectableCollection* c = SelectableCollection();
  return c && c->GetSelected() == this;
}

void TSelectableCollectionItem::SetSelected(bool value) {
  TSelectableCollection* c = SelectableCollection();
  if (!c) return;
  if (value) {
    c->SetSelected(this);
  } else if (c->GetSelected() == this) {
    c->SetSelected(nullptr);
  }
}

bool TSelectableCollectionItem::Next(TSelectableCollectionItem*& item) const {
  const int i = Index();
  // The index is tested first, so a negative one returns before Collection() is dereferenced.
  if (i < 0 || i + 1 >= Collection()->Count()) return false;
  item = static_cast<TSelectableCollectionItem*>(Collection()->GetItem(i + 1));
  return true;
}

bool TSelectableCollectionItem::Prev(TSelectableCollectionItem*& item) const {
  const int i = Index();
  if (i <= 0) return false;
  item = static_cast<TSelectableCollectionItem*>(Collection()->GetItem(i - 1));
  return true;
}

}  // namespace zel
