#pragma once
// What a node of the player's title tree carries: the title-model object it shows, a field that
// belongs to the tree alone, and the object's class, so the tree tells a title from a play item
// or a stream without asking the object.

#include "foundation/rtl/persistent.h"

namespace zel {

struct rTreeNodeData {
  TPersistent* Object = nullptr;  // borrowed: the title model owns it
  void* User = nullptr;           // the tree's; never touched here
  const TClassInfo* Class = nullptr;
};

// Shows object in the node; its class is stored only when there is an object.
inline void InitTreeNodeData(rTreeNodeData& data, TPersistent* object) {
  data.Object = object;
  if (object) data.Class = &object->ClassInfo();
}

}  // namespace zel
