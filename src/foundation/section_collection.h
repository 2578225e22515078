#pragma once
// Time sections: intervals of a timeline between a lower and an upper bound, each kept, cut or
// other, held sorted, merged and gap-free by consolidation. The section bar edits such a
// collection (the parts of a media to keep and to cut). Used by one thread at a time.
//
// A collection whose lower bound equals its upper bound is unbounded: times are then taken as
// given, never limited to the bounds.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/selectable_collection.h"

namespace zel {

enum ESectionKind : uint8_t { skOther, skKeep, skCut };
ZEL_PUBLISHED_ENUM(ESectionKind, skOther, skKeep, skCut)

enum EBoundaryConflictResolution : uint8_t { bcrInvert, bcrBlock, bcrPush, bcrIgnore };
ZEL_PUBLISHED_ENUM(EBoundaryConflictResolution, bcrInvert, bcrBlock, bcrPush, bcrIgnore)

class TZelSection;
class TZelSectionCollection;

// Called with a section and its index; returns true when it left the section unchanged.
using TConsolidationFunction = std::function<bool(TZelSection* section, int index)>;

class TZelSection : public TSelectableCollectionItem {
  ZEL_PERSISTENT(TZelSection, TSelectableCollectionItem)
  static void Publish(TPublisher<TZelSection>& p) {
    p.Prop("TimeIn", &TZelSection::FTimeIn, &TZelSection::SetTimeIn)
        .Prop("TimeOut", &TZelSection::FTimeOut, &TZelSection::SetTimeOut)
        .Prop("Kind", &TZelSection::FKind, &TZelSection::SetKind, skKeep)
        .Prop("name", &TZelSection::Getname, &TZelSection::Setname);
  }

  TZelSection() = default;

  // The owning section collection, nullptr outside one.
  TZelSectionCollection* Collection() const;

  double GetTimeIn() const { return FTimeIn; }
  // Limited to the bounds; an end beyond TimeOut is resolved by the collection's
  // BoundaryConflictResolution.
  void SetTimeIn(double x);
  double GetTimeOut() const { return FTimeOut; }
  void SetTimeOut(double x);
  ESectionKind GetKind() const { return FKind; }
  void SetKind(ESectionKind value);
  // The name, or "Section #" and the position from 1 when it has none.
  std::string Getname() const;
  void Setname(const std::string& value);

  // Both ends as given.
  void SetTime(double TIn, double TOut);
  double Duration() const { return FTimeOut - FTimeIn; }
  TZelSection* NextSection() const;
  TZelSection* PreviousSection() const;
  double GetCenter() const { return (FTimeIn + FTimeOut) / 2; }
  // Moves the section to centre x, kept within the bounds.
  void SetCenter(double x);

  bool Contains(double Time) const { return FTimeIn <= Time && Time <= FTimeOut; }
  // -1 before the section, 0 inside (ends included), 1 after.
  int Compare(double Time) const;
  bool Inside(double iLower, double iUpper) const { return FTimeIn >= iLower && FTimeOut <= iUpper; }
  bool Inside(const TZelSection& Section) const { return Inside(Section.FTimeIn, Section.FTimeOut); }
  bool Intersects(double iLower, double iUpper) const { return FTimeIn <= iUpper && FTimeOut >= iLower; }
  bool Intersects(const TZelSection& Section) const { return Intersects(Section.FTimeIn, Section.FTimeOut); }
  using TSelectableCollectionItem::Next;
  using TSelectableCollectionItem::Prev;
  // The nearest later / earlier section of that kind.
  bool Next(ESectionKind Kind, TZelSection*& Section) const;
  bool Prev(ESectionKind Kind, TZelSection*& Section) const;
  // Sum of the durations of the sections of that kind before this one.
  double GetOffset(ESectionKind Kind) const;
  std::string Desc() const;
  // Moves the section by Delta keeping its duration, within the bounds of ExternaCollection
  // (its own collection's when nullptr).
  void Translate(const TZelSectionCollection* ExternaCollection, double Delta);

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  friend class TZelSectionCollection;
  double FTimeIn = 0;  // in the owner's unit (seconds for the section bar)
  double FTimeOut = 0;
  ESectionKind FKind = skKeep;
  std::string Fname;
};

class TZelSectionCollection : public TGenericCollection<TZelSection> {
  ZEL_PERSISTENT(TZelSectionCollection, TGenericCollection<TZelSection>)
  static void Publish(TPublisher<TZelSectionCollection>& p) {
    using C = TZelSectionCollection;
    p.Prop("LowerBound", &C::FLowerBound, &C::SetLowerBound)
        .Prop("UpperBound", &C::FUpperBound, &C::SetUpperBound)
        .Prop("NeedSeekThreshold", &C::FNeedSeekThreshold)
        .Prop("BoundaryConflictResolution", &C::FBoundaryConflictResolution, bcrIgnore)
        .Prop("MinSectionSize", &C::FMinSectionSize, &C::SetMinSectionSize);
  }

  explicit TZelSectionCollection(TPersistent* AOwner = nullptr,
                                 const TClassInfo& AItemClass = TZelSection::StaticClassInfo(),
                                 double iLowerBound = 0, double iUpperBound = 0);

  // Bounds, seek threshold, conflict resolution, minimum size, then the items.
  void Assign(const TPersistent& source) override;

  double GetLowerBound() const { return FLowerBound; }
  // Raising it drops the sections that end before it and trims the first one.
  void SetLowerBound(double x);
  double GetUpperBound() const { return FUpperBound; }
  // Lowering it drops the sections that start after it and trims the last one.
  void SetUpperBound(double x);
  bool unbounded() const { return FLowerBound == FUpperBound; }
  double GetNeedSeekThreshold() const { return FNeedSeekThreshold; }
  void SetNeedSeekThreshold(double value) { FNeedSeekThreshold = value; }
  EBoundaryConflictResolution GetBoundaryConflictResolution() const { return FBoundaryConflictResolution; }
  void SetBoundaryConflictResolution(EBoundaryConflictResolution value) {
    FBoundaryConflictResolution = value;
  }
  double GetMinSectionSize() const { return FMinSectionSize; }
  // Sections not longer than this are removed; a change consolidates at once.
  void SetMinSectionSize(double value);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  // Setting a function consolidates at once; an empty one restores the default merge step.
  void SetConsolidate(TConsolidationFunction fn);
  // Called after every change of the collection or its sections (outside updates).
  void SetOnChange(std::function<void(TZelSectionCollection&)> handler) { FChangeEvent = std::move(handler); }

  // Adds a section of iKind and consolidates; returns the section that then holds its centre.
  TZelSection* AddSection(double iTimeIn, double iTimeOut, ESectionKind iKind);
  // Cuts the range out of the other sections and consolidates; returns the cut section.
  TZelSection* AddCut(double iTimeIn, double iTimeOut);
  TZelSection* InsertSection(double iTimeIn, double iTimeOut, int index, ESectionKind Kind);
  // Returns the number removed.
  int RemoveSections(ESectionKind RemoveKind);
  int KindCount(ESectionKind iKind) const;
  double Duration(ESectionKind iSectionKind) const;
  // The Number-th section of that kind, from 0, or nullptr.
  TZelSection* GetSectionKindNumber(ESectionKind Kind, int Number) const;
  void SetSectionKindNumber(ESectionKind Kind, int Number, const TZelSection& Value);
  // The first section containing iPosition, or nullptr.
  TZelSection* FindFromPosition(double iPosition) const;
  // Maps a position on the timeline of kept parts to the whole timeline.
  TZelSection* FindFromZeroBasedPosition(double& iPosition) const;
  // Fills the gaps (and the ends up to the bounds) with sections of AddKind; returns how many
  // were inserted.
  int FillGapsWith(ESectionKind AddKind);
  int FillGapsWith(ESectionKind AddKind, bool ReturnSection, TZelSection*& Section);
  // Sorts, merges and fills the timeline; false when the merge step changed anything.
  bool FullConsolidation();
  // The default merge step for one section.
  bool MergeSection(TZelSection* S, int index);

  // x limited to the bounds (unchanged when unbounded).
  double Limit(double x) const;

 protected:
  void Update(TCollectionItem* item) override;

 private:
  double FLowerBound = 0;
  double FUpperBound = 0;
  double FNeedSeekThreshold = 0;
  std::function<void(TZelSectionCollection&)> FChangeEvent;
  EBoundaryConflictResolution FBoundaryConflictResolution = bcrIgnore;
  double FMinSectionSize = 0;
  bool FEnabled = false;
  TConsolidationFunction FConsolidationFunction;
};

}  // namespace zel
