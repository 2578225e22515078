/*
 * Edits the selected section of the owner's collection and repairs the timeline around it. The
 * selection is looked up anew on each access and no section pointer is kept between calls. The
 * writers leave early when nothing would change; those that move an end then call Fill, which
 * adjusts the neighbour or adds a section. Fill can free the section it was given, so code that
 * goes on afterwards has to ask Section() again.
 */
#include "widgets/zel_section_wrapper.h"

#include <algorithm>

#include "foundation/rtl/exception_fwd.h"
#include "widgets/zel_section_bar.h"

namespace zel {

TZelSection* TZelSectionWrapper::Section() const {
  if (!FOwner || !FOwner->FSections) return nullptr;
  return FOwner->FSections->Selected();
}

// The new selection is in place before OnSectionSelected runs, so a handler that reads the wrapper
// sees the new section. The repaint request comes last.
void TZelSectionWrapper::SetSection(TZelSection* value) {
  if (!FOwner || value == Section()) return;
  FOwner->FSections->SetSelected(value);
  if (FOwner->OnSectionSelected) FOwner->OnSectionSelected(FOwner, value);
  Changed();
}

// The read accessors go through here and turn nullptr into their own default: 0 for times, -1 for
// the index, skOther for the kind, an empty name. Without an owner nothing is logged.
TZelSection* TZelSectionWrapper::Required() const {
  TZelSection* s = Section();
  if (!s && FOwner)
    FOwner->LogOnce(TZelSectionBarBase::lgNoSelection, "No section selected, returning default value");
  return s;
}

double TZelSectionWrapper::TimeIn() const {
  const TZelSection* s = Required();
  return s ? s->GetTimeIn() : 0;
}
double TZelSectionWrapper::TimeOut() const {
  const TZelSection* s = Required();
  return s ? s->GetTimeOut() : 0;
}
double TZelSectionWrapper::Center() const {
  const TZelSection* s = Required();
  return s ? s->GetCenter() : 0;
}
int TZelSectionWrapper::index() const {
  const TZelSection* s = Required();
  return s ? s->Index() : -1;
}
ESectionKind TZelSectionWrapper::Kind() const {
  const TZelSection* s = Required();
  return s ? s->GetKind() : skOther;
}
std::string TZelSectionWrapper::name() const {
  const TZelSection* s = Required();
  return s ? s->Getname() : std::string();
}
TZelSection* TZelSectionWrapper::NextSection() const {
  const TZelSection* s = Required();
  return s ? s->NextSection() : nullptr;
}
TZelSection* TZelSectionWrapper::PreviousSection() const {
  const TZelSection* s = Required();
  return s ? s->PreviousSection() : nullptr;
}
// Needs an owner, unlike TimeIn(). Without a selection it formats the time 0.
std::string TZelSectionWrapper::StrTimeIn() const {
  return FOwner->GetStrTime(TimeIn());
}
std::string TZelSectionWrapper::StrTimeOut() const {
  return FOwner->GetStrTime(TimeOut());
}

// Selects by time and not by pointer, because the section objects may have been rebuilt since the
// caller last held one.
void TZelSectionWrapper::ReselectAt(double t) {
  FOwner->FSections->SetSelected(FOwner->FSections->FindFromPosition(t));
}

// Example for after = true with S at 10..30: an existing neighbour gets 30 as its start. With no
// neighbour and FMax = 100, a kept S gets a cut at 30..100, and a cut S gets a kept section there.
void TZelSectionWrapper::Fill(TZelSection* S, bool after) {
  if (TZelSection* neighbour = after ? S->NextSection() : S->PreviousSection()) {
    if (after)
      neighbour->SetTimeIn(S->GetTimeOut());
    else
      neighbour->SetTimeOut(S->GetTimeIn());
    return;
  }
  // No neighbour: the other kind covers the stretch up to the range end.
  const double from = after ? S->GetTimeOut() : FOwner->FMin, to = after ? FOwner->FMax : S->GetTimeIn();
  // S already reaches the range end, so there is no stretch to cover.
  if (from >= to) return;
  // Must be read before a section is added, since S may be gone afterwards; ReselectAt needs it to
  // find the same stretch again.
  const double centre = S->GetCenter();
  TZelSection* added = nullptr;
  switch (S->GetKind()) {
    case skKeep:
      added = FOwner->AddCut(from, to);
      break;
    case skCut:
      added = FOwner->AddSection(from, to);  // frees S: the cut sections are rebuilt
      break;
    // Other kinds have no counterpart to add, so the stretch stays uncovered.
    default:
      FOwner->LogOnce(TZelSectionBarBase::lgWrongKind, "Wrong case value");
      return;
  }
  // The selection is restored before OnSectionCreated runs, so the handler finds the edited
  // section selected and not the added one.
  ReselectAt(centre);
  if (FOwner->OnSectionCreated) FOwner->OnSectionCreated(FOwner, added);
}

void TZelSectionWrapper::SetTimeIn(double value) {
  TZelSection* S = Section();
  if (!S || S->GetTimeIn() == value) return;
  S->SetTimeIn(value);
  Fill(S, false);
  Changed();
}

void TZelSectionWrapper::SetTimeOut(double value) {
  TZelSection* S = Section();
  if (!S || S->GetTimeOut() == value) return;
  S->SetTimeOut(FOwner->Clamp(value));
  // Filling may add a section before this one and re-select: follow the selection.
  Fill(S, true);
  Changed();
}

void TZelSectionWrapper::SetCenter(double value) {
  TZelSection* S = Section();
  if (!S || S->GetCenter() == value) return;
  S->SetCenter(value);
  Changed();
}

void TZelSectionWrapper::Setindex(int value) {
  TZelSection* S = Section();
  if (!S || S->Index() == value) return;
  S->SetIndex(value);
  Changed();
}

void TZelSectionWrapper::SetKind(ESectionKind value) {
  TZelSection* S = Section();
  if (!S || S->GetKind() == value) return;
  S->SetKind(value);
  Changed();
}

void TZelSectionWrapper::Setname(const std::string& value) {
  TZelSection* S = Section();
  if (!S || S->Getname() == value) return;
  S->Setname(value);
  Changed();
}

// The parameter hides the method of the same name, hence this->. Without a selection nothing is
// copied.
void TZelSectionWrapper::GetFrom(const TZelSection& Section) {
  if (TZelSection* S = this->Section()) S->Assign(Section);
}

void TZelSectionWrapper::PutIn(TZelSection& Section) const {
  if (const TZelSection* S = this->Section()) Section.Assign(*S);
}

void TZelSectionWrapper::Switch() {
  TZelSection* S = Section();
  if (!S) return;
  S->SetTime(S->GetTimeOut(), S->GetTimeIn());
  Fill(S, false);
  // The first Fill may have freed S and selected its replacement, so the pointer is fetched again.
  if ((S = Section())) Fill(S, true);
}

// Example: a cut at 20..30 set to (40, 25) becomes 25..40. A kept section at 30..50 then starts at
// 40, one lying wholly within 25..40 is deleted, and Fill moves the end of the preceding section
// to 25. Equal or unchanged ends are ignored.
void TZelSectionWrapper::HardCutSet(double iTimeIn, double iTimeOut) {
  TZelSection* S = Section();
  if (!S || S->GetKind() != skCut) return;
  if ((iTimeIn == S->GetTimeIn() && iTimeOut == S->GetTimeOut()) || iTimeIn == iTimeOut) return;
  // Compared with the old ends, so this has to happen before SetTime. The result tells
  // OnSectionChanged which drag the change amounts to.
  const bool inChanged = iTimeIn != S->GetTimeIn(), outChanged = iTimeOut != S->GetTimeOut();
  const EMouseDragState state = inChanged && outChanged ? mdsDragSection
                                : inChanged             ? mdsDragLeft
                                                        : mdsDragRight;
  const double lo = FOwner->Clamp(std::min(iTimeIn, iTimeOut));
  const double hi = FOwner->Clamp(std::max(iTimeIn, iTimeOut));
  S->SetTime(lo, hi);
  const double c = S->GetCenter();
  TZelSectionCollection& sections = *FOwner->FSections;
  int i = 0;
  while (i < sections.Count() && !sections.Items(i)->Intersects(lo, hi)) ++i;
  // The overlapping sections are taken as one unbroken run in the collection; the loop stops at
  // the first one that does not intersect.
  while (i < sections.Count() && sections.Items(i)->Intersects(lo, hi)) {
    TZelSection* o = sections.Items(i);
    if (o == S) {
      ++i;
    } else if (o->Inside(lo, hi)) {
      // The index stays put because the next section moves into the freed place.
      sections.Delete(i);
    } else if (o->GetTimeIn() >= lo && o->GetTimeIn() < hi) {
      o->SetTimeIn(hi);
      ++i;
    } else if (o->GetTimeOut() > lo && o->GetTimeOut() <= hi) {
      o->SetTimeOut(lo);
      ++i;
    } else {
      ++i;  // touches S at one end only
    }
  }
  Fill(S, false);
  if ((S = Section())) Fill(S, true);
  if (FOwner->AutoConsolidate) sections.FullConsolidation();
  // Filling and consolidation may have replaced the section objects, so the cut is found again by
  // its centre before the handler receives it.
  ReselectAt(c);
  if (FOwner->OnSectionChanged) FOwner->OnSectionChanged(FOwner, Section(), state);
  Changed();
}

// A handle is visible when its end lies within the zoom window, borders included. The inward
// nudges need more than one unit between the ends: at 10..11 both are off, at 10..12 both are on.
// The outward ones stop at FMin and FMax.
void TZelSectionWrapper::UpdateSliderStates() {
  TZelSectionBarSlider& sl = *FOwner->FSlider;
  const TZelSection* S = Section();
  if (!S) {
    sl.LeftSliderVisible = sl.RightSliderVisible = false;
    sl.LeftLowerNudgeEnabled = sl.LeftUpperNudgeEnabled = false;
    sl.RightLowerNudgeEnabled = sl.RightUpperNudgeEnabled = false;
    return;
  }
  const double lower = FOwner->ZoomLowerBound(), upper = FOwner->ZoomUpperBound();
  const double in = S->GetTimeIn(), out = S->GetTimeOut();
  sl.LeftSliderVisible = lower <= in && in <= upper;
  sl.LeftLowerNudgeEnabled = in > FOwner->FMin;
  sl.LeftUpperNudgeEnabled = in < out - 1;
  sl.RightSliderVisible = lower <= out && out <= upper;
  sl.RightLowerNudgeEnabled = out > in + 1;
  sl.RightUpperNudgeEnabled = out < FOwner->FMax;
}

}  // namespace zel
