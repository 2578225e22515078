#pragma once
// Bases and enumerations of the title model: every object of the model carries the tree-view
// flags Expanded, Focused and Selected. The model lives on the user-interface thread.

#include <cstdint>
#include <string>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/enum_info.h"

namespace zel {

// Enabled state of a model object: yes, no, children differ, not known yet.
enum EHDCheckState : uint8_t { hdcsYes, hdcsNo, hdcsChilds, hdcsUnknown };
ZEL_PUBLISHED_ENUM(EHDCheckState, hdcsYes, hdcsNo, hdcsChilds, hdcsUnknown)

// The list of a play item's stream table a stream comes from.
enum EStnType : uint8_t {
  stPrimaryVideo,
  stPrimaryAudio,
  stPresentationGraphics,
  stInteractiveGraphics,
  stSecondaryVideo,
  stSecondaryAudio,
  stPiP
};
ZEL_PUBLISHED_ENUM(EStnType, stPrimaryVideo, stPrimaryAudio, stPresentationGraphics, stInteractiveGraphics,
                   stSecondaryVideo, stSecondaryAudio, stPiP)

enum EStreamKind : uint8_t { skMain, skBonus };
ZEL_PUBLISHED_ENUM(EStreamKind, skMain, skBonus)

// What a clip path names: clip information, a bare stream file, something else.
enum EMovieType : uint8_t { m2tsClipInf, m2ts, other };
ZEL_PUBLISHED_ENUM(EMovieType, m2tsClipInf, m2ts, other)

enum EVscSourceType : uint8_t { pstUK, pstAVCHD, pstBDMV };
ZEL_PUBLISHED_ENUM(EVscSourceType, pstUK, pstAVCHD, pstBDMV)

// File naming of a structure: AVCHD 8.3 names, or the long Blu-ray names.
enum EHdOutputType : uint8_t { otLegacy83, otLongFormat, otBDMVCompliant, otBDMV };
ZEL_PUBLISHED_ENUM(EHdOutputType, otLegacy83, otLongFormat, otBDMVCompliant, otBDMV)

class THDProjectPersistent : public TPersistent {
  ZEL_PERSISTENT(THDProjectPersistent, TPersistent)
  static void Publish(TPublisher<THDProjectPersistent>& p) {
    using C = THDProjectPersistent;
    p.Prop("Expanded", &C::Expanded, false)
        .Prop("Focused", &C::Focused, false)
        .Prop("Selected", &C::Selected, false);
  }
  THDProjectPersistent() = default;
  virtual std::string ToString() const { return ClassName(); }

  bool Expanded = false;
  bool Focused = false;
  bool Selected = false;
};

class THDProjectCollectionItem : public TCollectionItem {
  ZEL_PERSISTENT(THDProjectCollectionItem, TCollectionItem)
  static void Publish(TPublisher<THDProjectCollectionItem>& p) {
    using C = THDProjectCollectionItem;
    p.Prop("Expanded", &C::Expanded, false)
        .Prop("Focused", &C::Focused, false)
        .Prop("Selected", &C::Selected, false);
  }
  THDProjectCollectionItem() = default;
  virtual std::string ToString() const { return ClassName(); }

  bool Expanded = false;
  bool Focused = false;
  bool Selected = false;
  void* Data = nullptr;  // borrowed; free for the user of the model (the title tree)

 protected:
  void AssignFlags(const THDProjectCollectionItem& source);
};

class THDProjectOwnedCollection : public TOwnedCollection {
  ZEL_PERSISTENT(THDProjectOwnedCollection, TOwnedCollection)
  static void Publish(TPublisher<THDProjectOwnedCollection>& p) {
    using C = THDProjectOwnedCollection;
    p.Prop("Expanded", &C::Expanded, false)
        .Prop("Focused", &C::Focused, false)
        .Prop("Selected", &C::Selected, false);
  }
  THDProjectOwnedCollection(TPersistent* owner, const TClassInfo& itemClass)
      : TOwnedCollection(owner, itemClass) {}
  virtual std::string ToString() const { return ClassName(); }
  // The owner's ToString when it is a model object, else "".
  std::string OwnerText() const;

  bool Expanded = false;
  bool Focused = false;
  bool Selected = false;
};

// The "Unable to assign %s to %s !" conversion error of the model's assignments.
[[noreturn]] void RaiseVscAssignError(const TPersistent& source, const TPersistent& dest);

}  // namespace zel
