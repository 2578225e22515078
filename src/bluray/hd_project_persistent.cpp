/*
 * Copies tree-view flags between model items, finds a text through a collection's owner and raises
 * the model's assignment error.
 */
#include "bluray/hd_project_persistent.h"

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"

namespace zel {

void THDProjectCollectionItem::AssignFlags(const THDProjectCollectionItem& source) {
  // Data is left alone, since it belongs to the user of the destination item.
  Expanded = source.Expanded;
  Focused = source.Focused;
  Selected = source.Selected;
}

std::string THDProjectOwnedCollection::OwnerText() const {
  const TPersistent* owner = GetOwner();
  // The model bases declare ToString separately, so each is tried; a null owner fails every cast.
  if (auto* o = dynamic_cast<const THDProjectPersistent*>(owner)) return o->ToString();
  if (auto* o = dynamic_cast<const THDProjectCollectionItem*>(owner)) return o->ToString();
  if (auto* o = dynamic_cast<const THDProjectOwnedCollection*>(owner)) return o->ToString();
  return "";
}

void RaiseVscAssignError(const TPersistent& source, const TPersistent& dest) {
  Raise<EConvertError>(Format("Unable to assign %s to %s !", {source.ClassName(), dest.ClassName()}));
}

}  // namespace zel
