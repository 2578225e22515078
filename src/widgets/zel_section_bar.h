#pragma once
// TZelSectionBar: the owner-drawn time line on which the user edits a list of keep and cut
// sections that together cover a range. It shows a zoomable window of the range, a track
// cursor, handles on both ends of the edited section, a pending cut while one is being marked,
// and hints for what lies under the pointer. The sections are a TZelSectionCollection; the
// edited one is reached through the wrapper EditedSection. A track bar linked to the bar
// paints its sections and shows its zoom window as the selection band.
//
// Mapping: ZoomTimeToPixel and ZoomPixelToTime round to nearest, ties to even; the times the
// pointer gives are whole numbers. Painting, hit tests, hints and input never throw: a Qt event
// handler must not end the program, so impossible states are drawn and logged once.

#include <QWidget>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/rtl/enum_info.h"
#include "foundation/rtl/persistent.h"
#include "foundation/section_collection.h"
#include "widgets/zel_section_bar_colors.h"
#include "widgets/zel_section_wrapper.h"
#include "widgets/zel_track_bar_colors.h"
#include "widgets/zel_wheel_steps.h"

class QMouseEvent;
class QWheelEvent;
class QStyleOption;

namespace zel {

enum EMouseDragState : uint8_t {
  mdsIdle,
  mdsDragLeft,
  mdsDragRight,
  mdsDragSection,
  mdsDragBar,
  mdsDragCursor
};
ZEL_PUBLISHED_ENUM(EMouseDragState, mdsIdle, mdsDragLeft, mdsDragRight, mdsDragSection, mdsDragBar,
                   mdsDragCursor)
enum ECursorPosition : uint8_t { cpCenter, cpStart, cpEnd, cpNone };
ZEL_PUBLISHED_ENUM(ECursorPosition, cpCenter, cpStart, cpEnd, cpNone)
enum ETimeDisplayFormat : uint8_t { tdfHHmmSS, tdMMMss };
ZEL_PUBLISHED_ENUM(ETimeDisplayFormat, tdfHHmmSS, tdMMMss)
enum EUnderMouse : uint8_t {
  umNothing,
  umSelectedSection,
  umKeepSection,
  umCutSection,
  umCursor,
  umCursorNudgeLeft,
  umCursorNudgeRight,
  umSliderLeft,
  umSliderRight,
  umSliderNudgeMinus,
  umSliderNudgePlus,
};
enum EWheelFunction : uint8_t { wfZoom, wfSeek };
ZEL_PUBLISHED_ENUM(EWheelFunction, wfZoom, wfSeek)

class TZelSectionBarBase;
using TSectionChangingEvent = std::function<void(TZelSectionBarBase*, TZelSection*, double NewTimeIn,
                                                 double NewTimeOut, EMouseDragState, bool& Accept)>;
using TSectionEvent = std::function<void(TZelSectionBarBase*, TZelSection*)>;
using TSectionChangedEvent = std::function<void(TZelSectionBarBase*, TZelSection*, EMouseDragState)>;
using TSectionRemovingEvent = std::function<void(TZelSectionBarBase*, TZelSection*, bool& Accept)>;
using TSectionRemovedEvent = std::function<void(TZelSectionBarBase*)>;
using TSliderClicked = std::function<void(TZelSectionBarBase*, TZelSection*, bool Left)>;
using TPositionEvent = std::function<void(TZelSectionBarBase*, double Position)>;
using TSingleSliderChanging = std::function<void(TZelSectionBarBase*, double Position, bool& AllowChange)>;
using TSectionBarNotifyEvent = std::function<void(TZelSectionBarBase*)>;
using TSectionDrawEvent =
    std::function<void(TZelSectionBarBase*, QPainter&, QRect DrawRect, TZelSection*, double TimeIn,
                       double TimeOut, ESectionKind, bool Selected, bool Hovered)>;

// The largest double: "no position given, take the track cursor's".
constexpr double kAtCursor = DBL_MAX;

class TZelSectionBarBase : public QWidget, public TPersistent {
  ZEL_PERSISTENT(TZelSectionBarBase, TPersistent)
  static void Publish(TPublisher<TZelSectionBarBase>& p);

  explicit TZelSectionBarBase(QWidget* parent = nullptr);
  ~TZelSectionBarBase() override;

  // --- Range and sections.
  double Min() const { return FMin; }
  double Max() const { return FMax; }
  void SetMin(double v);  // refused unless it stays below Max
  void SetMax(double v);
  TZelSectionCollection& Sections() const { return *FSections; }
  const std::shared_ptr<TZelSectionCollection>& SectionsShared() const { return FSections; }
  // In TqMode a given collection is used directly and shared (nullptr returns to the own one);
  // otherwise it is copied into the own one. The edited section becomes none.
  void SetSections(std::shared_ptr<TZelSectionCollection> value);
  bool TqMode = false;
  bool AutoConsolidate = true;
  EBoundaryConflictResolution BoundaryConflictResolution() const { return FBoundaryConflictResolution; }
  void SetBoundaryConflictResolution(EBoundaryConflictResolution v);
  double MinSectionSize() const { return FMinSectionSize; }
  void SetMinSectionSize(double v);
  bool EditKeepSections() const { return FEditKeepSections; }
  bool EditCutSections() const { return FEditCutSections; }
  void SetEditKeepSections(bool v);
  void SetEditCutSections(bool v);
  ECursorPosition CutDefaultPosition = cpStart;
  double CutDefaultSize = 180;
  ETimeDisplayFormat TimeFormatDisplay() const { return FTimeFormatDisplay; }
  void SetTimeFormatDisplay(ETimeDisplayFormat v);
  EWheelFunction WheelFunction = wfSeek;
  double WheelStep = 1;  // stored with the settings; no behaviour reads it
  bool Locked = false;   // no painting while set

  TZelSectionBarColors& Colors() const { return *FColors; }
  TZelSectionBarSlider& Slider() const { return *FSlider; }
  TZelSectionScroll& Scroll() const { return *FScroll; }
  TZelSectionCursor& TrackCursor() const { return *FCursor; }
  TZelPadding& Padding() const { return *FPadding; }
  TZelSectionWrapper& EditedSection() const { return *FEditedSection; }
  EMouseDragState MouseDragState() const { return FMouseDragState; }

  // --- Zoom window.
  double ZoomCenter() const { return FZoomCenter; }
  double ZoomLevel() const { return FZoomLevel; }
  void SetZoomCenter(double v);
  void SetZoomLevel(double v);  // within 0.01..1
  double ZoomThreshold = 0.2;
  double ZoomLowerBound() const { return FZoomCenter - (FMax - FMin) / 2 * FZoomLevel; }
  double ZoomUpperBound() const { return FZoomCenter + (FMax - FMin) / 2 * FZoomLevel; }
  void SetZoomLowerBound(double x) { SetZoomCenter(x + (FMax - FMin) / 2 * FZoomLevel); }
  void SetZoomUpperBound(double x) { SetZoomCenter(x - (FMax - FMin) / 2 * FZoomLevel); }
  void SetZoomRange(double Lower, double Upper, double Marging);
  void SetZoomRange(const TZelSection& Section, double Marging) {
    SetZoomRange(Section.GetTimeIn(), Section.GetTimeOut(), Marging);
  }
  void ZoomOnPosition(double iZoomLevel, double iPos);  // iPos -1: the cursor
  void CenterOnSection(TZelSection* iSection, ECursorPosition CursorPos);

  // --- Mapping and hit tests (client coordinates).
  int UsableWidth() const;
  int ZoomTimeToPixel(double t) const;
  double ZoomPixelToTime(int x) const;
  double TimeUnderMouse() const;
  bool SectionAtPoint(QPoint p, TZelSection*& Section, bool EditableOnly, bool& Changed);
  bool FindSectionUnderMouse(TZelSection*& Section);
  EUnderMouse WhatsUnderMouse(QPoint p, TZelSection*& VSection);
  EUnderMouse WhatsUnderMouse(QPoint p);
  // The hint text for what lies at p; empty for nothing.
  std::string HintAt(QPoint p);
  std::string GetStrTime(double iTime) const;
  bool Editable(const TZelSection* s) const;

  // --- Sections.
  TZelSection* AddCut(double iTimeIn, double iTimeOut);
  TZelSection* AddCut(ECursorPosition Position, double Duration);
  TZelSection* AddCut() { return AddCut(CutDefaultPosition, CutDefaultSize); }
  TZelSection* AddSection(double iTimeIn, double iTimeOut);
  void Reset() { AddSection(FMin, FMax); }
  TZelSection* InsertSection(double iTimeIn, double iTimeOut, int index, ESectionKind Kind);
  void AddCutSections();
  void DeleteCutSecions();
  void DeleteSection(int index = -1, bool SelectOther = false, bool Silent = false);
  bool NextSection(TZelSection*& vSection, bool Cycle);
  bool PrevSection(TZelSection*& vSection, bool Cycle);
  void StartCutSection(double StartPos = kAtCursor);
  void EndCutSection(double EndPos = kAtCursor);
  void CancelCut() { SetCutInProgress(false); }
  bool CutInProgress() const { return FCutInProgress; }
  void SetCutInProgress(bool v);
  double StartCutPosition() const { return FStartCutPosition; }
  void SetStartCutPosition(double v);

  // --- Nudges of the edited section's ends.
  void NudgeTimeInBack() { Nudge(true, false); }
  void NudgeTimeInForward() { Nudge(true, true); }
  void NudgeTimeOutBack() { Nudge(false, false); }
  void NudgeTimeOutForward() { Nudge(false, true); }

  // --- Events.
  TSectionDrawEvent OnSectionDraw, OnAfterSectionDraw;
  TPositionEvent OnCusorManuallyChanged, OnCusorManuallyChanging;
  TSectionBarNotifyEvent OnCurseNudgeClick;
  TSectionEvent OnCutSectionCreated, OnSectionCreated, OnSectionSelected;
  TSliderClicked OnFlagClicked;
  std::function<void(TZelSectionBarBase*, QWheelEvent*)> OnMouseWheel;
  TSectionBarNotifyEvent OnScaleChange, OnScroll;
  TSectionChangedEvent OnSectionChanged;
  TSectionChangingEvent OnSectionChanging;
  TSectionRemovedEvent OnSectionDeleted;
  TSectionRemovingEvent OnSectionDeleting;
  TPositionEvent OnSingleSliderChanged;
  TSingleSliderChanging OnSingleSliderChanging;
  TSectionBarNotifyEvent OnSingleSliderNudgeClick;
  std::function<void(TZelSectionBarBase*)> OnDblClick;
  std::function<void(TZelSectionBarBase*, QMouseEvent*)> OnMouseDown, OnMouseMove, OnMouseUp;

  QSize sizeHint() const override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;

 private:
  friend class TZelSectionWrapper;
  void PaintSectionBar(QPainter& p);
  void PaintSection(QPainter& p, TZelSection* s, int top, int bottom);
  void PaintHandles(QPainter& p, TZelSection* s, int top, int bottom);
  void PaintPendingCut(QPainter& p, int top, int bottom);
  void PaintCursor(QPainter& p);
  void PaintButton(QPainter& p, const TRect& r, int arrow, bool enabled, const QString& text = {});
  void PaintTimeTexts(QPainter& p, int left, int right);
  void PlaceCursorNudges();
  bool SectionHovered(TZelSection* s);
  int TopStrip() const;     // hT
  int BottomStrip() const;  // hB
  bool InSectionsRow(QPoint p) const;
  void ClampZoomWindow();
  void KeepCursorInView();
  void AutoScrollAction(EMouseDragState state, double TimeIn, double TimeOut);
  void Nudge(bool timeIn, bool forward);
  void FinishDrag(EMouseDragState state);
  void StartDrag(QPoint p, Qt::KeyboardModifiers mods);
  void DragTo(QPoint p);
  void OpenRangeEnd(bool atEnd, double t, bool shift);
  void ClickAt(QPoint p);
  void MoveCursorBy(double d);
  void UpdatePointerShape(QPoint p, Qt::KeyboardModifiers mods);
  void SelectEditable(QPoint p);
  // Faults of our own state met while painting or handling input: logged once each.
  enum ELogged : unsigned {
    lgNoSelection,
    lgWrongKind,
    lgOtherKindDrawn,
    lgTimeFormat,
    lgOpenNextToOther,
    lgHandlerFailed,
  };
  void LogOnce(ELogged which, const char* text) const;
  double Clamp(double t) const { return t < FMin ? FMin : t > FMax ? FMax : t; }

  std::unique_ptr<TZelSection> FBackupSection;
  std::unique_ptr<TZelSectionBarColors> FColors;
  bool FConsolidating = false;  // guard of the window clamp
  bool FEditKeepSections = true, FEditCutSections = true;
  bool FLockSelection = false;  // set by a double click, consumed by the next release
  double FMin = 0, FMax = 5400;
  EMouseDragState FMouseDragState = mdsIdle;
  bool FMouseDown = false;
  QPoint FMouseOriginalPos;
  QPoint FLastMousePos{INT_MIN, INT_MIN};
  QPoint FPointer{INT_MIN, INT_MIN};  // the pointer while over the bar
  int FLastDragDelta = 0;
  double FMouseOffsetToCenter = 0;
  std::unique_ptr<TZelSectionBarSlider> FSlider;
  std::shared_ptr<TZelSectionCollection> FSections;     // in use
  std::shared_ptr<TZelSectionCollection> FBckSections;  // the own one while an outside one is used
  double FZoomCenter = 2700, FZoomLevel = 1;
  EBoundaryConflictResolution FBoundaryConflictResolution = bcrIgnore;
  std::unique_ptr<TZelSectionScroll> FScroll;
  std::unique_ptr<TZelSectionCursor> FCursor;
  std::unique_ptr<TZelSectionWrapper> FEditedSection;
  double FMinSectionSize = 0.5;
  ETimeDisplayFormat FTimeFormatDisplay = tdfHHmmSS;
  bool FCutInProgress = false;
  double FStartCutPosition = 0;
  std::unique_ptr<TZelPadding> FPadding;
  TWheelSteps FWheelSteps;
  mutable unsigned FLogged = 0;  // bits of the faults already logged
};

// The bar as placed in windows; all behaviour is in the base.
class TZelSectionBar : public TZelSectionBarBase {
 public:
  using TZelSectionBarBase::TZelSectionBarBase;
};

}  // namespace zel
