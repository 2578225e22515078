/*
 * Copies published properties between two related objects, walking the property list of one class
 * and going deeper through the nested objects' own Assign.
 */
#include "bluray/hd_assign.h"

#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/persistent.h"

namespace zel {

void AssignPublished(TPersistent& dest, const TPersistent& source) {
  if (&dest == &source) return;
  if (!dest.ClassInfo().InheritsFrom(source.ClassInfo()) &&
      !source.ClassInfo().InheritsFrom(dest.ClassInfo()))
    Raise<EConvertError>("Cannot assign a " + source.ClassName() + " to a " + dest.ClassName());
  // Takes the less derived of the two classes, so only properties that both objects have are
  // touched; what a derived destination adds keeps its value.
  const TClassInfo& info =
      dest.ClassInfo().InheritsFrom(source.ClassInfo()) ? source.ClassInfo() : dest.ClassInfo();
  for (const TPropInfo& prop : info.Properties()) {
    if (prop.IsObject()) {
      TPersistent* from = GetObjectProp(source, prop);
      TPersistent* to = GetObjectProp(dest, prop);
      // A nested object absent on either side is skipped, not created.
      if (from && to) to->Assign(*from);
    } else if (!prop.IsReadOnly()) {
      SetPropValue(dest, prop, GetPropValue(source, prop));
    }
  }
}

}  // namespace zel
