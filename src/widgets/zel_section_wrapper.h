#pragma once
// The section bar's handle on the section being edited: the selected item of the bar's section
// collection. Every change of an end keeps the timeline contiguous: the neighbour follows, and
// without a neighbour a section of the other kind is added up to the range end.
// User-interface thread only.

#include <functional>
#include <string>

#include "foundation/section_collection.h"

namespace zel {

class TZelSectionBarBase;

class TZelSectionWrapper {
 public:
  explicit TZelSectionWrapper(TZelSectionBarBase* Owner) : FOwner(Owner) {}

  std::function<void()> FChangeEvent;  // set by the bar: repaint

  // nullptr without an owner, a collection or a selection.
  TZelSection* Section() const;
  void SetSection(TZelSection* value);

  // Read without a selection: the default value, logged once.
  double TimeIn() const;
  double TimeOut() const;
  double Center() const;
  int index() const;
  ESectionKind Kind() const;
  std::string name() const;
  TZelSection* NextSection() const;
  TZelSection* PreviousSection() const;
  std::string StrTimeIn() const;
  std::string StrTimeOut() const;

  void SetTimeIn(double value);
  // Kept within the bar's Min..Max.
  void SetTimeOut(double value);
  void SetCenter(double value);
  void Setindex(int value);
  void SetKind(ESectionKind value);
  void Setname(const std::string& value);

  void GetFrom(const TZelSection& Section);
  void PutIn(TZelSection& Section) const;
  // New ends for a selected cut section, cutting room for them out of the other sections.
  void HardCutSet(double iTimeIn, double iTimeOut);
  // Swaps the ends and re-links the neighbours.
  void Switch();
  // The bar's handle flags from the edited section.
  void UpdateSliderStates();

 private:
  void Changed() const {
    if (FChangeEvent) FChangeEvent();
  }
  // The selected section, or nullptr logged once as a read without a selection.
  TZelSection* Required() const;
  // Keeps the timeline whole before (after) S: the neighbour follows S's end, or without one a
  // section of the other kind is added up to Min (Max).
  void Fill(TZelSection* S, bool after);
  // Makes the section that holds t the selected one again.
  void ReselectAt(double t);

  TZelSectionBarBase* FOwner;
};

}  // namespace zel
