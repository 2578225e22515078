/*
 * Edits a timeline of kept, cut and other intervals. A section checks new times against its
 * collection's bounds and conflict setting, while the collection inserts, cuts and merges. Cuts
 * stand for the space between the other sections: AddSection and AddCut first remove them, change
 * what remains and end in FullConsolidation, which repeats the merge step until a whole pass
 * changes nothing and then fills the gaps with new cuts. Section pointers held across these calls
 * may therefore dangle, and the trimming and gap code relies on items ordered by start time.
 */
#include "foundation/section_collection.h"

#include <algorithm>

namespace zel {

namespace {
// Keeps change notifications for the end of a multi-step edit.
class TUpdateGuard {
 public:
  explicit TUpdateGuard(TCollection& c) : FCollection(c) { c.BeginUpdate(); }
  ~TUpdateGuard() { FCollection.EndUpdate(); }
  TUpdateGuard(const TUpdateGuard&) = delete;
  TUpdateGuard& operator=(const TUpdateGuard&) = delete;

 private:
  TCollection& FCollection;
};

// x within lo .. hi, lo winning when the range is empty.
double Within(double x, double lo, double hi) {
  // std::clamp is undefined for lo above hi, which occurs here when the bounds lie less than 1
  // apart and a caller passes the upper bound minus 1. With x 5, lo 10 and hi 9.5 this gives 10.
  return std::max(std::min(x, hi), lo);
}
}  // namespace

// --- TZelSection

TZelSectionCollection* TZelSection::Collection() const {
  return dynamic_cast<TZelSectionCollection*>(TCollectionItem::Collection());
}

void TZelSection::SetTimeIn(double x) {
  if (x == FTimeIn) return;
  const TZelSectionCollection* c = Collection();
  if (!c) {
    FTimeIn = x;
  } else if (x <= FTimeOut) {
    FTimeIn = c->Limit(x);
  } else {
    // The new start lies beyond the end. For a section 10 .. 20 in bounds 0 .. 100 and x 25,
    // bcrInvert and bcrIgnore store 25 .. 20, a negative duration; bcrBlock stops at 19; bcrPush
    // takes the end along and gives 25 .. 26. Unlike bcrInvert, bcrIgnore does not limit x to the
    // upper bound.
    switch (c->GetBoundaryConflictResolution()) {
      case bcrInvert:
        FTimeIn = c->unbounded() ? x : std::min(x, c->GetUpperBound());
        break;
      case bcrBlock:
        FTimeIn = FTimeOut - 1;
        break;
      case bcrPush:
        FTimeIn = c->unbounded() ? x : Within(x, c->GetLowerBound(), c->GetUpperBound() - 1);
        FTimeOut = FTimeIn + 1;
        break;
      case bcrIgnore:
        FTimeIn = x;
        break;
      default:
        ZEL_WRONG_CASE();
    }
  }
  Changed(false);
}

void TZelSection::SetTimeOut(double x) {
  if (x == FTimeOut) return;
  const TZelSectionCollection* c = Collection();
  if (!c) {
    FTimeOut = x;
  } else if (x >= FTimeIn) {
    FTimeOut = c->Limit(x);
  } else {
    switch (c->GetBoundaryConflictResolution()) {
      case bcrInvert:
        FTimeOut = c->unbounded() ? x : std::min(x, c->GetUpperBound());
        break;
      case bcrBlock:
        FTimeOut = FTimeIn + 1;
        break;
      case bcrPush:
        FTimeOut = c->unbounded() ? x : std::max(x, c->GetLowerBound() + 1);
        FTimeIn = FTimeOut - 1;
        break;
      case bcrIgnore:
        FTimeOut = x;
        break;
      default:
        ZEL_WRONG_CASE();
    }
  }
  Changed(false);
}

void TZelSection::SetKind(ESectionKind value) {
  if (value == FKind) return;
  FKind = value;
  Changed(false);
}

std::string TZelSection::Getname() const {
  return Fname.empty() ? "Section #" + std::to_string(Index() + 1) : Fname;
}

void TZelSection::Setname(const std::string& value) {
  if (value == Fname) return;
  Fname = value;
  Changed(false);
}

// Neither limits nor orders the ends, so callers such as InsertSection and Translate prepare them
// first. Both are stored before the one notification, so no handler sees a half-moved section.
void TZelSection::SetTime(double TIn, double TOut) {
  FTimeIn = TIn;
  FTimeOut = TOut;
  Changed(false);
}

TZelSection* TZelSection::NextSection() const {
  const TZelSectionCollection* c = Collection();
  return c ? c->Items(Index() + 1) : nullptr;
}

TZelSection* TZelSection::PreviousSection() const {
  const TZelSectionCollection* c = Collection();
  const int i = Index();
  return c && i > 0 ? c->Items(i - 1) : nullptr;
}

void TZelSection::SetCenter(double x) {
  const double delta = x - GetCenter();
  double in = FTimeIn + delta;
  double out = FTimeOut + delta;
  // Each end is limited by itself, so a section moved against a bound gets shorter: 10 .. 20
  // centred on 2 in bounds 0 .. 100 becomes -3 .. 7 and then 0 .. 7. Translate keeps the duration
  // instead.
  if (const TZelSectionCollection* c = Collection(); c && !c->unbounded()) {
    in = Within(in, c->GetLowerBound(), c->GetUpperBound() - 1);
    out = Within(out, c->GetLowerBound() + 1, c->GetUpperBound());
  }
  SetTime(in, out);
}

int TZelSection::Compare(double Time) const {
  if (Time < FTimeIn) return -1;
  if (Time > FTimeOut) return 1;
  return 0;
}

bool TZelSection::Next(ESectionKind Kind, TZelSection*& Section) const {
  for (TZelSection* s = NextSection(); s; s = s->NextSection()) {
    if (s->FKind == Kind) {
      Section = s;
      return true;
    }
  }
  return false;
}

bool TZelSection::Prev(ESectionKind Kind, TZelSection*& Section) const {
  for (TZelSection* s = PreviousSection(); s; s = s->PreviousSection()) {
    if (s->FKind == Kind) {
      Section = s;
      return true;
    }
  }
  return false;
}

double TZelSection::GetOffset(ESectionKind Kind) const {
  double offset = 0;
  for (const TZelSection* s = PreviousSection(); s; s = s->PreviousSection())
    if (s->FKind == Kind) offset += s->Duration();
  return offset;
}

std::string TZelSection::Desc() const {
  switch (FKind) {
    case skOther:
      return Getname() + " is of other type.";
    case skKeep:
      return Getname() + " is keep kind";
    case skCut:
      return Getname() + " is cut kind";
  }
  return Getname() + " UNKNOWN kind";
}

void TZelSection::Translate(const TZelSectionCollection* ExternaCollection, double Delta) {
  const TZelSectionCollection* c = ExternaCollection ? ExternaCollection : Collection();
  const double duration = Duration();
  if (!c || c->unbounded()) {
    SetTime(FTimeIn + Delta, FTimeOut + Delta);
  } else if (Delta > 0) {
    // The leading end is limited and the other derived from it: 80 .. 95 moved by 10 in bounds 0
    // .. 100 becomes 85 .. 100.
    const double out = std::min(FTimeOut + Delta, c->GetUpperBound());
    SetTime(out - duration, out);
  } else if (Delta < 0) {
    const double in = std::max(FTimeIn + Delta, c->GetLowerBound());
    SetTime(in, in + duration);
  }
}

void TZelSection::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZelSection*>(&dest);
  if (!d) return TSelectableCollectionItem::AssignTo(dest);
  d->Fname = Fname;
  d->FKind = FKind;
  d->SetTime(FTimeIn, FTimeOut);
}

// --- TZelSectionCollection

TZelSectionCollection::TZelSectionCollection(TPersistent* AOwner, const TClassInfo& AItemClass,
                                             double iLowerBound, double iUpperBound)
    : TGenericCollection<TZelSection>(AOwner, AItemClass),
      FLowerBound(iLowerBound),
      FUpperBound(iUpperBound) {}

void TZelSectionCollection::Assign(const TPersistent& source) {
  if (const auto* src = dynamic_cast<const TZelSectionCollection*>(&source)) {
    // The bounds are copied without their setters, which would drop and trim the sections held so
    // far. The change handler, the consolidation function and FEnabled stay those of the target.
    FLowerBound = src->FLowerBound;
    FUpperBound = src->FUpperBound;
    FNeedSeekThreshold = src->FNeedSeekThreshold;
    FBoundaryConflictResolution = src->FBoundaryConflictResolution;
    FMinSectionSize = src->FMinSectionSize;
  }
  TGenericCollection<TZelSection>::Assign(source);
}

double TZelSectionCollection::Limit(double x) const {
  return unbounded() ? x : Within(x, FLowerBound, FUpperBound);
}

void TZelSectionCollection::SetLowerBound(double x) {
  // Only a raised bound can leave sections outside. With 0 .. 10, 10 .. 20, 20 .. 30 and a new
  // bound of 15, the first is deleted and the second becomes 15 .. 20. Lowering the bound leaves
  // the space in front empty until the next consolidation.
  const bool raised = x > FLowerBound;
  FLowerBound = x;
  if (!raised) return;
  TUpdateGuard guard(*this);
  while (Count() > 0 && First()->FTimeOut < x) Delete(0);
  if (TZelSection* first = First(); first && first->FTimeIn < x) first->SetTime(x, first->FTimeOut);
}

void TZelSectionCollection::SetUpperBound(double x) {
  const bool lowered = x < FUpperBound;
  FUpperBound = x;
  if (!lowered) return;
  TUpdateGuard guard(*this);
  while (Count() > 0 && Last()->FTimeIn > x) Delete(Count() - 1);
  if (TZelSection* last = Last(); last && last->FTimeOut > x) last->SetTime(last->FTimeIn, x);
}

void TZelSectionCollection::SetMinSectionSize(double value) {
  if (value == FMinSectionSize) return;
  FMinSectionSize = value;
  FullConsolidation();
}

void TZelSectionCollection::SetConsolidate(TConsolidationFunction fn) {
  // Tested before the move, because a moved-from std::function is left in an unspecified state.
  const bool given = static_cast<bool>(fn);
  FConsolidationFunction = std::move(fn);
  if (given) FullConsolidation();
}

void TZelSectionCollection::Update(TCollectionItem* item) {
  if (FChangeEvent) FChangeEvent(*this);
}

TZelSection* TZelSectionCollection::InsertSection(double iTimeIn, double iTimeOut, int index,
                                                  ESectionKind Kind) {
  TZelSection* s = Insert(std::clamp(index, 0, Count()));
  const bool bounded = !unbounded();
  s->FKind = Kind;
  s->SetTime(bounded ? std::max(iTimeIn, FLowerBound) : iTimeIn,
             bounded ? std::min(iTimeOut, FUpperBound) : iTimeOut);
  return s;
}

TZelSection* TZelSectionCollection::AddSection(double iTimeIn, double iTimeOut, ESectionKind iKind) {
  if (iKind == skCut) return AddCut(iTimeIn, iTimeOut);
  double centre;
  {
    TUpdateGuard guard(*this);
    // The old cuts only mark gaps, and the new section may overlap them; FullConsolidation makes
    // them anew.
    RemoveSections(skCut);
    // Consolidation may merge the new section into a neighbour and free it: keep its centre.
    centre = InsertSection(iTimeIn, iTimeOut, Count(), iKind)->GetCenter();
    FullConsolidation();
  }
  return FindFromPosition(centre);
}

TZelSection* TZelSectionCollection::AddCut(double iTimeIn, double iTimeOut) {
  {
    TUpdateGuard guard(*this);
    RemoveSections(skCut);
    for (int i = 0; i < Count();) {
      TZelSection* s = Items(i);
      // Touching ends count as intersecting; for a section that only touches the range, the setter
      // below gets the time it already has and returns at once.
      if (!s->Intersects(iTimeIn, iTimeOut)) {
        ++i;
        continue;
      }
      // The range lies strictly within one section, which is split: 0 .. 100 cut by 40 .. 60
      // leaves 0 .. 40 and a new 60 .. 100 of the same kind. Among sections that do not overlap no
      // other can meet the range, so the loop ends.
      if (s->FTimeIn < iTimeIn && s->FTimeOut > iTimeOut) {
        const double end = s->FTimeOut;
        s->SetTimeOut(iTimeIn);
        InsertSection(iTimeOut, end, i + 1, s->FKind);
        break;
      }
      if (s->Inside(iTimeIn, iTimeOut)) {
        // i stays, as the next section moves into this place.
        Delete(i);
        continue;
      }
      if (s->FTimeIn >= iTimeIn) {
        s->SetTimeIn(iTimeOut);
      } else {
        s->SetTimeOut(iTimeIn);
      }
      ++i;
    }
    FillGapsWith(skCut);
    // Drops the selection of a section that survived the cut, so that the FullConsolidation below
    // skips its selection handling, which could call AddCut again.
    SetSelected(nullptr);
    FullConsolidation();
  }
  // The cut found may be longer than the range asked for, as adjoining gaps join it. In an
  // unbounded collection a cut past the last section leaves no gap to fill, so the result can be
  // nullptr.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->FKind == skCut && Items(i)->Intersects(iTimeIn, iTimeOut)) return Items(i);
  return nullptr;
}

int TZelSectionCollection::RemoveSections(ESectionKind RemoveKind) {
  int removed = 0;
  // Runs from the end because Delete shifts the later sections down.
  for (int i = Count() - 1; i >= 0; --i) {
    if (Items(i)->FKind != RemoveKind) continue;
    Delete(i);
    ++removed;
  }
  return removed;
}

int TZelSectionCollection::KindCount(ESectionKind iKind) const {
  int n = 0;
  for (int i = 0; i < Count(); ++i) n += Items(i)->FKind == iKind;
  return n;
}

double TZelSectionCollection::Duration(ESectionKind iSectionKind) const {
  double total = 0;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->FKind == iSectionKind) total += Items(i)->Duration();
  return total;
}

TZelSection* TZelSectionCollection::GetSectionKindNumber(ESectionKind Kind, int Number) const {
  // Number is counted down only on sections of the right kind, so 1 skips the first match and
  // returns the second.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->FKind == Kind && Number-- == 0) return Items(i);
  return nullptr;
}

void TZelSectionCollection::SetSectionKindNumber(ESectionKind Kind, int Number, const TZelSection& Value) {
  if (TZelSection* s = GetSectionKindNumber(Kind, Number)) s->Assign(Value);
}

TZelSection* TZelSectionCollection::FindFromPosition(double iPosition) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Contains(iPosition)) return Items(i);
  return nullptr;
}

TZelSection* TZelSectionCollection::FindFromZeroBasedPosition(double& iPosition) const {
  TZelSection* s = nullptr;
  double remaining = iPosition;
  // Uses up the position on the kept parts in turn. With keep 0 .. 10, cut 10 .. 20 and keep 20 ..
  // 30, position 12 leaves 2 after the first part and becomes 22. Position 10 becomes 20, the
  // start of the later part, because a part must be longer than what remains.
  for (int i = 0; i < Count(); ++i) {
    s = Items(i);
    if (s->FKind != skKeep) continue;
    if (s->Duration() > remaining) break;
    remaining -= s->Duration();
  }
  if (s) iPosition = s->FTimeIn + remaining;
  return s;
}

int TZelSectionCollection::FillGapsWith(ESectionKind AddKind) {
  TZelSection* ignored = nullptr;
  return FillGapsWith(AddKind, false, ignored);
}

int TZelSectionCollection::FillGapsWith(ESectionKind AddKind, bool ReturnSection, TZelSection*& Section) {
  // The ends only mean something on a bounded timeline.
  if (Count() == 0) {
    if (!unbounded()) InsertSection(FLowerBound, FUpperBound, 0, skCut);
    return 0;
  }
  TUpdateGuard guard(*this);
  int inserted = 0;
  TZelSection* last = nullptr;
  if (!unbounded() && First()->FTimeIn > FLowerBound) {
    last = InsertSection(FLowerBound, First()->FTimeIn, 0, AddKind);
    ++inserted;
  }
  for (int i = 1; i < Count(); ++i) {
    const double gapIn = Items(i - 1)->FTimeOut;
    const double gapOut = Items(i)->FTimeIn;
    if (gapIn < gapOut) {  // overlaps are no gap
      last = InsertSection(gapIn, gapOut, i, AddKind);
      ++inserted;
      // Steps over the section just inserted, so that the next pair begins with the one after the
      // gap.
      ++i;
    }
  }
  if (!unbounded() && Last()->FTimeOut < FUpperBound) {
    last = InsertSection(Last()->FTimeOut, FUpperBound, Count(), AddKind);
    ++inserted;
  }
  if (ReturnSection) Section = last;
  return inserted;
}

// Sorting may move S, so its neighbours and index are looked up afresh afterwards. In a merge S
// survives and the neighbour is deleted. True means nothing changed, which FullConsolidation needs
// to get past this section.
bool TZelSectionCollection::MergeSection(TZelSection* S, int index) {
  bool changed = false;
  if (Count() > 1) {
    for (bool moved = true; moved;) {
      moved = false;
      for (int i = 0; i + 1 < Count(); ++i) {
        if (Items(i + 1)->FTimeIn < Items(i)->FTimeIn) {
          Move(i, i + 1);
          moved = changed = true;
        }
      }
    }
  }
  // With a minimum of 0 this removes empty and reversed sections. S is freed here, hence the
  // immediate return.
  if (S->Duration() <= FMinSectionSize) {
    Delete(S->Index());
    return false;
  }
  if (TZelSection* prev = S->PreviousSection();
      prev && prev->FTimeOut == S->FTimeIn && prev->FKind == S->FKind) {
    S->SetTimeIn(prev->FTimeIn);
    Delete(prev->Index());
    changed = true;
  }
  if (TZelSection* next = S->NextSection(); next && next->FTimeIn == S->FTimeOut && next->FKind == S->FKind) {
    S->SetTimeOut(next->FTimeOut);
    Delete(next->Index());
    changed = true;
  }
  // Overlaps merge whatever the kinds, and S keeps its own: 15 .. 30 after 10 .. 20 becomes 10 ..
  // 30.
  for (TZelSection* prev; (prev = S->PreviousSection()) && prev->FTimeOut > S->FTimeIn;) {
    const double in = std::min(prev->FTimeIn, S->FTimeIn);
    const double out = std::max(prev->FTimeOut, S->FTimeOut);
    S->SetTimeIn(in);
    S->SetTimeOut(out);
    Delete(prev->Index());
    changed = true;
  }
  for (TZelSection* next; (next = S->NextSection()) && S->FTimeOut > next->FTimeIn;) {
    const double in = std::min(next->FTimeIn, S->FTimeIn);
    const double out = std::max(next->FTimeOut, S->FTimeOut);
    S->SetTimeIn(in);
    S->SetTimeOut(out);
    Delete(next->Index());
    changed = true;
  }
  return !changed;
}

bool TZelSectionCollection::FullConsolidation() {
  TUpdateGuard guard(*this);
  bool changed = false;

  for (int i = Count() - 2; i >= 0; --i)
    if (Items(i)->FTimeOut < Items(i)->FTimeIn) Delete(i);

  // The range and index are copied as values, because AddCut and the merge step below can free the
  // selected section.
  const TZelSection* selected = Selected();
  const bool hadSelection = selected != nullptr;
  const double selIn = hadSelection ? selected->FTimeIn : 0;
  const double selOut = hadSelection ? selected->FTimeOut : 0;
  const int selIndex = hadSelection ? selected->Index() : -1;
  const int oldCount = Count();
  if (hadSelection) {
    switch (selected->FKind) {
      case skCut: {
        double in = selIn;
        double out = selOut;
        for (int i = 0; i < Count(); ++i) {
          const TZelSection* s = Items(i);
          if (s->FKind == skCut && s->Intersects(selIn, selOut)) {
            in = std::min(in, s->FTimeIn);
            out = std::max(out, s->FTimeOut);
          }
        }
        // Applies an edited cut to its neighbours. If the selected cut 10 .. 20 was stretched to 5
        // .. 20, a keep 0 .. 10 is trimmed to 0 .. 5; without this the cut would just be removed
        // below and come back as the old gap.
        AddCut(in, out);  // frees the selected section
        break;
      }
      case skKeep:
        break;
      default:
        ZEL_WRONG_CASE();
    }
  }

  // Cuts must not reach the merge step, where an overlapping cut could swallow a kept section.
  RemoveSections(skCut);

  const TConsolidationFunction& step = FConsolidationFunction;
  // Starts again after each change, since the step may have moved or deleted sections. A custom
  // step must therefore return true at some point for each section, and it also replaces the
  // sorting done in MergeSection, on which FillGapsWith depends.
  for (int i = 0; i < Count();) {
    const bool unchanged = step ? step(Items(i), i) : MergeSection(Items(i), i);
    if (unchanged) {
      ++i;
    } else {
      changed = true;
      i = 0;
    }
  }

  FillGapsWith(skCut);

  if (hadSelection && !Selected()) {
    // An equal count is taken to mean an unchanged layout, so the index still serves; otherwise
    // the first section that meets the old range is selected.
    if (Count() == oldCount) {
      if (TZelSection* s = Items(selIndex)) s->SetSelected(true);
    } else {
      for (int i = 0; i < Count(); ++i) {
        if (Items(i)->Intersects(selIn, selOut)) {
          Items(i)->SetSelected(true);
          break;
        }
      }
    }
  }
  return !changed;
}

}  // namespace zel
