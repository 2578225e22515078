/*
 * Holds the track bar's marks and reports each real change to the slider. A mark's setter ignores
 * an equal value, stores a new one, and only then calls the collection's Changed, so a listener
 * reads the new state. Changed carries the mark, or nullptr when a setting of the whole collection
 * changed. Sorting is separate: neither setting a position nor adding a mark reorders the
 * collection here.
 */
#include "widgets/zel_track_bar_marks.h"

#include <QFile>

// Stays outside namespace zel because Q_INIT_RESOURCE can't be used inside a namespace.
void zel_widgets_init_resources() {
  Q_INIT_RESOURCE(widgets);
}

namespace zel {

void ZelWidgetResources() {
  // The static's initializer runs once, so repeated calls register nothing again.
  static const bool done = (zel_widgets_init_resources(), true);
  (void)done;
}

void TZelTrackBarMark::Publish(TPublisher<TZelTrackBarMark>& p) {
  using C = TZelTrackBarMark;
  p.Prop("Position", &C::FPosition, &C::SetPosition, 0.0)
      .Prop("Enabled", &C::FEnabled, &C::SetEnabled, true)
      .Prop("Name", &C::FName, &C::SetName);
}

TZelTrackBarMark::TZelTrackBarMark() : FChapterData(std::make_unique<TRefStorage>()) {}

TZelTrackBarMark::~TZelTrackBarMark() = default;

void TZelTrackBarMark::NotifyCollection() {
  if (auto* c = dynamic_cast<TZelTrackBarMarkCollection*>(Collection())) c->Changed(this);
}

void TZelTrackBarMark::SetPosition(double v) {
  if (FPosition == v) return;
  FPosition = v;
  // Objects attached to the mark hear of the change before the slider does.
  FChapterData->NotifyChange(this);
  NotifyCollection();
}

void TZelTrackBarMark::SetName(const std::string& v) {
  if (FName == v) return;
  FName = v;
  FChapterData->NotifyChange(this);
  NotifyCollection();
}

void TZelTrackBarMark::SetEnabled(bool v) {
  if (FEnabled == v) return;
  // Unlike position and name, this is not announced to FChapterData.
  FEnabled = v;
  NotifyCollection();
}

bool TZelTrackBarMark::next(TZelTrackBarMark*& s) const {
  TSelectableCollectionItem* item = nullptr;
  // s is left untouched when there is no following mark.
  if (!Next(item)) return false;
  s = static_cast<TZelTrackBarMark*>(item);
  return true;
}

bool TZelTrackBarMark::prev(TZelTrackBarMark*& s) const {
  TSelectableCollectionItem* item = nullptr;
  if (!Prev(item)) return false;
  s = static_cast<TZelTrackBarMark*>(item);
  return true;
}

void TZelTrackBarMark::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TZelTrackBarMark*>(&dest);
  if (!d) return TSelectableCollectionItem::AssignTo(dest);
  // Going through the setter makes the target announce its new position to its own registry and
  // collection.
  d->SetPosition(FPosition);
}

const TClassInfo& TZelTrackBarMarkCollection::StaticClassInfo() {
  static const TClassInfo info =
      detail::BuildClassInfo<TZelTrackBarMarkCollection>("TZelTrackBarMarkCollection");
  return info;
}

void TZelTrackBarMarkCollection::Publish(TPublisher<TZelTrackBarMarkCollection>& p) {
  using C = TZelTrackBarMarkCollection;
  p.Prop("BindCursor", &C::FBindCursor, &C::SetBindCursor, false)
      .Prop("RestrictToAdjacent", &C::FRestrictToAdjacent, &C::SetRestrictToAdjacent, false)
      .Prop("Visible", &C::FVisible, &C::SetVisible, false)
      .Prop("DefaultMarkName", &C::DefaultMarkName, std::string("Chapter"))
      .Prop("Offset", &C::FOffset, &C::SetOffset, 0);
}

TZelTrackBarMarkCollection::TZelTrackBarMarkCollection(TPersistent* owner) : Inherited(owner) {
  // Must come first: the ":/" paths below are found only once the resources are registered.
  ZelWidgetResources();
  // Same order as EPinPicture, whose value is the index in Picture.
  static const char* const kFiles[] = {"pin_disabled", "pin_enabled", "pin_move", "pin_hover",
                                       "pin_selected"};
  for (int i = 0; i < 5; ++i) {
    const QString path = QStringLiteral(":/zel/widgets/%1.svg").arg(QLatin1String(kFiles[i]));
    if (QFile::exists(path)) FPictures[i] = QIcon(path);
  }
}

void TZelTrackBarMarkCollection::SetBindCursor(bool v) {
  if (FBindCursor == v) return;
  FBindCursor = v;
  Changed(nullptr);
}
void TZelTrackBarMarkCollection::SetRestrictToAdjacent(bool v) {
  if (FRestrictToAdjacent == v) return;
  FRestrictToAdjacent = v;
  Changed(nullptr);
}
void TZelTrackBarMarkCollection::SetVisible(bool v) {
  if (FVisible == v) return;
  FVisible = v;
  Changed(nullptr);
}
void TZelTrackBarMarkCollection::SetOffset(int v) {
  if (FOffset == v) return;
  FOffset = v;
  Changed(nullptr);
}

TZelTrackBarMark* TZelTrackBarMarkCollection::FindByTime(double iTime) const {
  // Compares doubles exactly, so a mark at 12.5 is not found by 12.5001.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Position() == iTime) return Items(i);
  return nullptr;
}

void TZelTrackBarMarkCollection::Sort() {
  if (Count() < 2) return;
  bool moved = true;
  while (moved) {
    moved = false;
    for (int i = 0; i + 1 < Count(); ++i) {
      // Swaps neighbours until a pass moves nothing. Positions 30, 10, 20 become 10, 30, 20 and
      // then 10, 20, 30 in one pass; the second pass ends the loop. Equal neighbours are not
      // moved, which keeps their order.
      if (!(Items(i + 1)->Position() >= Items(i)->Position())) {
        Items(i)->SetIndex(i + 1);
        moved = true;
      }
    }
  }
}

const QIcon& TZelTrackBarMarkCollection::Picture(EPinPicture which) const {
  return FPictures[static_cast<int>(which)];
}

void TZelTrackBarMarkCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
  Inherited::Notify(item, action);
  auto* mark = static_cast<TZelTrackBarMark*>(item);
  // New marks are named after the default name and their place: Chapter 1, Chapter 2...
  if (action == cnAdded) mark->FName = DefaultMarkName + " " + std::to_string(item->Index() + 1);
  Changed(mark);
}

}  // namespace zel
