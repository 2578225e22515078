#pragma once
// Coloured stretches of the track bar ("zones") and their collection: new zones take the next
// priority number and the next colours of a 22-colour cycle; painting walks them from the
// lowest to the highest priority, so a higher priority paints over a lower one.
// User-interface thread only.

#include <functional>
#include <string>

#include "foundation/rtl/enum_info.h"
#include "foundation/selectable_collection.h"
#include "widgets/zel_alignment.h"
#include "widgets/zel_color.h"

namespace zel {

enum class ETrckSectionKind { tskLeft, tskRight, tskBoth, tskFree, tskCursorToMouse };
ZEL_PUBLISHED_ENUM(ETrckSectionKind, tskLeft, tskRight, tskBoth, tskFree, tskCursorToMouse)

enum class EtrckSectionDrawKind {
  tsdkInherited,
  tsdkNone,
  tsdkFlat,
  tsdkHorGradient,
  tsdkVerGradient,
  tsdkHorizontal,
  tsdkVertical,
  tsdkFDiagonal,
  tsdkBDiagonal,
  tsdkCross,
  tsdkDiagCross,
};
ZEL_PUBLISHED_ENUM(EtrckSectionDrawKind, tsdkInherited, tsdkNone, tsdkFlat, tsdkHorGradient, tsdkVerGradient,
                   tsdkHorizontal, tsdkVertical, tsdkFDiagonal, tsdkBDiagonal, tsdkCross, tsdkDiagCross)

constexpr int kZoneColorCount = 22;
extern const TColor ZoneColorCycle[kZoneColorCount];

class TZelTrackBarZoneCollection;

class TZelTrackBarZone : public TSelectableCollectionItem {
  ZEL_PERSISTENT(TZelTrackBarZone, TSelectableCollectionItem)
  static void Publish(TPublisher<TZelTrackBarZone>& p);

  TZelTrackBarZone() = default;

  double LeftBound() const { return FLeftBound; }
  double RightBound() const { return FRightBound; }
  ETrckSectionKind Kind() const { return FKind; }
  int Priority() const { return FPriority; }
  TColor Color() const { return FColor; }
  TColor FontColor() const { return FFontColor; }
  const std::string& Text() const { return FText; }
  bool ShowText() const { return FShowText; }
  TAlignment TextAlignment() const { return FTextAlignment; }
  bool Visible() const { return FVisible; }
  EtrckSectionDrawKind DrawKind() const { return FDrawKind; }

  void SetLeftBound(double v) { Store(FLeftBound, v); }
  void SetRightBound(double v) { Store(FRightBound, v); }
  void SetKind(ETrckSectionKind v) { Store(FKind, v); }
  void SetPriority(int v) { Store(FPriority, v); }
  void SetColor(TColor v) { Store(FColor, v); }
  void SetFontColor(TColor v) { Store(FFontColor, v); }
  void SetText(const std::string& v) { Store(FText, v); }
  void SetShowText(bool v) { Store(FShowText, v); }
  void SetTextAlignment(TAlignment v) { Store(FTextAlignment, v); }
  void SetVisible(bool v) { Store(FVisible, v); }
  void SetDrawKind(EtrckSectionDrawKind v) { Store(FDrawKind, v); }
  TColor EndColor = clNone;    // end of the gradient draw kinds
  bool HintSensitive = false;  // the zone answers hint hit tests

  // Middle of the zone on the slider's scale (sliderMin/Max: the owning slider's range).
  // Fails with "Wrong case value" for tskCursorToMouse.
  double Center(double sliderMin, double sliderMax) const;

 protected:
  // Copies the geometry and colours, not texts, FontColor, Visible or HintSensitive.
  void AssignTo(TPersistent& dest) const override;

 private:
  friend class TZelTrackBarZoneCollection;
  template <class V>
  void Store(V& field, const V& value);

  double FLeftBound = 0, FRightBound = 0;
  ETrckSectionKind FKind = ETrckSectionKind::tskFree;
  int FPriority = 0;
  bool FParsed = false;  // flag of the priority walk
  TColor FColor = clNone;
  TColor FFontColor = clWindowText;
  std::string FText;
  bool FShowText = false;
  TAlignment FTextAlignment = TAlignment::taCenter;
  bool FVisible = false;
  EtrckSectionDrawKind FDrawKind = EtrckSectionDrawKind::tsdkInherited;
};

class TZelTrackBarZoneCollection : public TGenericCollection<TZelTrackBarZone> {
 public:
  using Inherited = TGenericCollection<TZelTrackBarZone>;
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  explicit TZelTrackBarZoneCollection(TPersistent* owner = nullptr);

  std::function<void()> FChangeEvent;         // set by the slider (repaint)
  std::function<TColor()> FDefaultFontColor;  // the slider's font colour, for new zones

  // The priority walk: Vip starts it with the lowest priority (first in collection order among
  // equals); NextByPriority gives the following zones; both say whether s was given one.
  bool Vip(TZelTrackBarZone*& s);
  bool NextByPriority(TZelTrackBarZone*& s);
  // The last zone whose Priority equals index, or nullptr.
  TZelTrackBarZone* GetFindByPriority(int index) const;

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  friend class TZelTrackBarZone;
  void Changed() {
    if (FChangeEvent) FChangeEvent();
  }
  TZelTrackBarZone* LowestUnparsed() const;

  int FSectionsGiven = 0;
  int FLastGivenSectionPriority = -1;
  int FLastPriorityIndex = 0;  // only grows, across deletions too
  int FLastColorIndex = 0;     // wraps at the end of the cycle
};

template <class V>
void TZelTrackBarZone::Store(V& field, const V& value) {
  if (field == value) return;
  field = value;
  if (auto* c = dynamic_cast<TZelTrackBarZoneCollection*>(Collection())) c->Changed();
}

}  // namespace zel
