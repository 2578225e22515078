/*
 * Keeps the coloured zones of a track bar and hands them out by priority. Adding a zone gives it
 * its priority and colours in Notify; later edits through the setters reach the slider by Store
 * and Changed. A walk starts with Vip and goes on with NextByPriority until that returns false.
 * Its state lies in the zones' FParsed flags and the collection's counter, so one collection can
 * serve only one walk at a time.
 */
#include "widgets/zel_track_bar_zones.h"

namespace zel {

// The order matters: a new zone takes one entry as Color and the one after it as EndColor.
const TColor ZoneColorCycle[kZoneColorCount] = {
    16776810, 15319207, 13541118, 10677484, 11140754, 15130729, 16554590, 14847665,
    9607935,  10808302, 10747330, 16626278, 8326576,  3776218,  6540660,  11452376,
    9866837,  8880571,  6728513,  6165894,  1585725,  6875645,
};

void TZelTrackBarZone::Publish(TPublisher<TZelTrackBarZone>& p) {
  using C = TZelTrackBarZone;
  // EndColor and HintSensitive are bound without a setter, so storing them raises no change event.
  p.Prop("LeftBound", &C::FLeftBound, &C::SetLeftBound)
      .Prop("RightBound", &C::FRightBound, &C::SetRightBound)
      .Prop("Kind", &C::FKind, &C::SetKind)
      .Prop("Priority", &C::FPriority, &C::SetPriority)
      .Prop("Color", &C::FColor, &C::SetColor)
      .Prop("FontColor", &C::FFontColor, &C::SetFontColor)
      .Prop("Text", &C::FText, &C::SetText)
      .Prop("ShowText", &C::FShowText, &C::SetShowText)
      .Prop("TextAlignment", &C::FTextAlignment, &C::SetTextAlignment)
      .Prop("Visible", &C::FVisible, &C::SetVisible)
      .Prop("DrawKind", &C::FDrawKind, &C::SetDrawKind)
      .Prop("EndColor", &C::EndColor)
      .Prop("HintSensitive", &C::HintSensitive);
}

double TZelTrackBarZone::Center(double sliderMin, double sliderMax) const {
  switch (FKind) {
    case ETrckSectionKind::tskLeft:
      // The zone runs from LeftBound to the slider's end: with a range of 0 to 100 and LeftBound
      // 40 the middle is 70. For tskRight it starts at sliderMin, so RightBound 40 gives 20.
      return (sliderMax + FLeftBound) / 2;
    case ETrckSectionKind::tskRight:
      return (sliderMin + FRightBound) / 2;
    case ETrckSectionKind::tskBoth:
    case ETrckSectionKind::tskFree:
      return (FLeftBound + FRightBound) / 2;
    default:
      ZEL_WRONG_CASE();
  }
}

void TZelTrackBarZone::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZelTrackBarZone*>(&dest);
  if (!d) return TSelectableCollectionItem::AssignTo(dest);
  d->SetColor(FColor);
  d->SetDrawKind(FDrawKind);
  // A plain field that announces nothing itself; the setters around it report only values that
  // differ.
  d->EndColor = EndColor;
  d->SetLeftBound(FLeftBound);
  d->SetRightBound(FRightBound);
  d->SetKind(FKind);
  d->SetPriority(FPriority);
}

const TClassInfo& TZelTrackBarZoneCollection::StaticClassInfo() {
  static const TClassInfo info =
      detail::BuildClassInfo<TZelTrackBarZoneCollection>("TZelTrackBarZoneCollection");
  return info;
}

TZelTrackBarZoneCollection::TZelTrackBarZoneCollection(TPersistent* owner) : Inherited(owner) {}

void TZelTrackBarZoneCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
  Inherited::Notify(item, action);
  if (action == cnAdded) {
    auto* zone = static_cast<TZelTrackBarZone*>(item);
    // Fields are set directly so that the one Changed at the end reports the finished zone.
    zone->FPriority = FLastPriorityIndex++;
    zone->FColor = ZoneColorCycle[FLastColorIndex];
    FLastColorIndex = (FLastColorIndex + 1) % kZoneColorCount;
    // The index has already advanced: the first zone gets colours 0 and 1, the second 1 and 2, and
    // the 22nd gets 21 and 0.
    zone->EndColor = ZoneColorCycle[FLastColorIndex];
    if (FDefaultFontColor) zone->FFontColor = FDefaultFontColor();
  }
  Changed();
}

TZelTrackBarZone* TZelTrackBarZoneCollection::LowestUnparsed() const {
  TZelTrackBarZone* best = nullptr;
  for (int i = 0; i < Count(); ++i) {
    TZelTrackBarZone* z = Items(i);
    // The strict comparison keeps the earlier zone among equals: priorities 2, 0, 0 are given as
    // the second, third and first zone.
    if (!z->FParsed && (!best || z->FPriority < best->FPriority)) best = z;
  }
  return best;
}

bool TZelTrackBarZoneCollection::Vip(TZelTrackBarZone*& s) {
  for (int i = 0; i < Count(); ++i) Items(i)->FParsed = false;
  FSectionsGiven = 0;
  FLastGivenSectionPriority = -1;
  return NextByPriority(s);
}

bool TZelTrackBarZoneCollection::NextByPriority(TZelTrackBarZone*& s) {
  // Zones given are counted against Count(), so the collection should keep its size during a walk.
  TZelTrackBarZone* next = FSectionsGiven < Count() ? LowestUnparsed() : nullptr;
  if (!next) {
    FLastGivenSectionPriority = -1;
    return false;
  }
  next->FParsed = true;
  ++FSectionsGiven;
  FLastGivenSectionPriority = next->FPriority;
  s = next;
  return true;
}

TZelTrackBarZone* TZelTrackBarZoneCollection::GetFindByPriority(int index) const {
  TZelTrackBarZone* found = nullptr;
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->FPriority == index) found = Items(i);
  return found;
}

}  // namespace zel
