#pragma once
// The UI component library: custom-painted Qt widgets of the player (the track bar with its
// marks, zones and hints, the dialog manager and its generic dialog, the collapsible panel,
// the image button). Every class here lives on the user-interface thread; callers on other
// threads post there first.
//
// TZelTrackBar is the owner-drawn horizontal slider over a real-valued range: the seek bar,
// the volume bar, the picture-equaliser bars and, in progress mode, the progress rows. It draws
// coloured zones, pins ("marks") that the user selects and drags, a selection band, an optional
// rounded border and its cursor, and runs its own hint window.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rtl/enum_info.h"
#include "foundation/rtl/persistent.h"
#include "foundation/rtl/rect.h"
#include "widgets/zel_color.h"
#include "widgets/zel_hint_data.h"
#include "widgets/zel_painting.h"
#include "widgets/zel_section_bar.h"
#include "widgets/zel_track_bar_colors.h"
#include "widgets/zel_track_bar_marks.h"
#include "widgets/zel_track_bar_zones.h"
#include "widgets/zel_wheel_steps.h"

class QMouseEvent;
class QWheelEvent;

namespace zel {

enum class ECursorKind { ckNone, ckCircle, ckSquare, ckBar, ckLine, ckText, ckCustom };
ZEL_PUBLISHED_ENUM(ECursorKind, ckNone, ckCircle, ckSquare, ckBar, ckLine, ckText, ckCustom)
enum class ETrackBarMode { tbmTrackBar, tbmProgressBar };
ZEL_PUBLISHED_ENUM(ETrackBarMode, tbmTrackBar, tbmProgressBar)
enum class ETrckDragMode { tdmIdle, tdmCursor, tdmMark };
enum class EHintMode { vhmHover, vhmCursor, vhmMark, vhmZone, vhmTrackBar };

class TZelTrackBar : public QWidget, public TPersistent {
  ZEL_PERSISTENT(TZelTrackBar, TPersistent)
  static void Publish(TPublisher<TZelTrackBar>& p);

  explicit TZelTrackBar(QWidget* parent = nullptr);
  ~TZelTrackBar() override;

  // --- Range and value.
  double Min() const { return FMin; }
  double Max() const { return FMax; }
  double Position() const { return FPosition; }
  void SetMin(double v);
  void SetMax(double v);
  // Out-of-range values go through OnOverflow and are clamped unless AllowOverflow; then
  // OnUserPosChange (while the user drags the cursor and it is assigned) or OnPosChange fires.
  void SetPosition(double v);
  double Step = 10;
  bool AllowOverflow() const { return FAllowOverflow; }
  void SetAllowOverflow(bool v) { FAllowOverflow = v; }

  // --- Look.
  int Thickness() const { return FThickness; }  // -1: the control's height
  void SetThickness(int v);
  int Offset() const { return FOffset; }
  void SetOffset(int v);
  ECursorKind CursorKind = ECursorKind::ckCircle;
  int CursorSize = 10;
  std::string DefaultText = "ZEL";
  bool ShowTrackBarBorder() const { return FShowTrackBarBorder; }
  void SetShowTrackBarBorder(bool v);
  int TrackBarBorderPadding() const { return FTrackBarBorderPadding; }
  void SetTrackBarBorderPadding(int v);
  bool ShyCursor = false;
  ETrackBarMode TrackBarMode = ETrackBarMode::tbmTrackBar;
  bool Flat() const { return FFlat; }
  void SetFlat(bool v);
  TColor Color() const { return FColor; }  // the control's background
  void SetColor(TColor v);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor v);

  TZelTckBarColors& Colors() const { return *FColors; }
  TZelPadding& Padding() const { return *FPadding; }
  TZelTrackBarMarkCollection& Marks() const { return *FMarks; }
  TZelTrackBarZoneCollection& TrackZones() const { return *FTrackZones; }
  TZelTrckBarSelection& Selection() const { return *FSelection; }
  TZelHintData& HintData() const { return *FHintData; }
  // A linked section bar (not owned; forgotten when it is destroyed): its sections are drawn in
  // place of the zones and its zoom window is the selection band.
  TZelSectionBarBase* SectionBar() const { return FSectionBar; }
  void SetSectionBar(TZelSectionBarBase* v);

  // --- Geometry.
  int TimeToPosition(double Time) const;
  double PositionToTime(int pos) const;
  int UsableWidth() const;
  int CenterLine() const;  // Y
  int MarkLine() const;    // L
  const TRect& CursorRect() const { return FCursorRect; }
  const TRect& TrackBarRect() const { return FTrackBarRect; }

  // --- Hit tests (client coordinates).
  EHintMode HitTest(QPoint p) const;
  TZelTrackBarMark* MarkAt(QPoint p) const;
  TZelTrackBarZone* HintZoneAt(QPoint p) const;

  // --- Marks.
  TZelTrackBarMark* AddMark(double pos);
  TZelTrackBarMark* AddMark() { return AddMark(FPosition); }
  void DeleteMark(int Index);  // -1: the selected mark
  void DeleteMarkClosessTo(double pos);
  void DeleteMarkClosessTo(int pixel) { DeleteMarkClosessTo(PositionToTime(pixel)); }
  TZelTrackBarMark* SelectedMark() const { return FMarks->Selected(); }
  void SetSelectedMark(TZelTrackBarMark* mark);

  // --- Hints.
  void ShowHintFrame(EHintMode mode, TPersistent* item);
  void RevealHintFrame();
  void MoveHintFrame(EHintMode mode, TPersistent* item);
  void HideHintFrame();
  bool HintShown() const { return FHintShown; }
  QTimer& HintTimerShow() { return FHintTimerShow; }
  QTimer& HintTimerHide() { return FHintTimerHide; }
  ETrckDragMode DragMode() const { return FDragMode; }

  // --- Events.
  std::function<void(TZelTrackBar*, double OldPosition, double& NewPosition)> OnOverflow;
  std::function<void(TZelTrackBar*)> OnPosChange;
  std::function<void(TZelTrackBar*)> OnUserPosChange;
  std::function<void(TZelTrackBar*, std::string& DisplayText)> OnGetText;
  std::function<void(TZelTrackBar*, QPainter&, int Position, int CursorHeight, TRect ODrawRect)> OnDrawCursor;
  std::function<void(TZelTrackBar*, QWheelEvent*)> OnMouseWheel;
  std::function<void(TZelTrackBar*, TZelTrackBarMark*)> OnMarkAdded, OnMarkChanged, OnMarkChanging,
      OnMarkSelected;
  std::function<void(TZelTrackBar*)> OnMarkDeleted;
  std::function<void(TZelTrackBar*, EHintMode, std::string& ACaption, std::vector<std::string>& AHint,
                     TPersistent* ZelMark)>
      OnHint;
  std::function<void(TZelTrackBar*, QMouseEvent*)> OnMouseDown, OnMouseMove, OnMouseUp;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void PaintTrackBar(QPainter& painter);
  void PaintZones(QPainter& painter, const TRect& r, bool hovered);
  void PaintSections(QPainter& painter, const TRect& r);
  void PaintCursor(QPainter& painter, int K, int bandTop, int bandBottom, bool hovered);
  QPoint HintAnchor(EHintMode mode, TPersistent* item) const;  // client coordinates
  void FireHint(EHintMode mode, TPersistent* item);
  void HintPauseElapsed();
  int EffectiveThickness() const { return FThickness == -1 ? height() : FThickness; }
  bool Dragging() const { return FDragMode == ETrckDragMode::tdmCursor; }

  double FPosition = 2700, FMax = 5400, FMin = 0;
  std::unique_ptr<TZelTckBarColors> FColors;
  TRect FCursorRect = kNoCursorRect;  // the cursor as last drawn: its hit area
  int FThickness = 6;
  bool FMouseDown = false;
  QPoint FMouseOriginalPos;
  QPoint FLastMousePos{INT_MAX, INT_MAX};
  QPoint FPointer{INT_MIN, INT_MIN};  // the pointer in client coordinates while over the control
  ETrckDragMode FDragMode = ETrckDragMode::tdmIdle;
  int FOffset = 0;
  std::unique_ptr<TZelPadding> FPadding;
  std::unique_ptr<TZelTrackBarZoneCollection> FTrackZones;
  std::unique_ptr<TZelTrackBarMarkCollection> FMarks;
  bool FShowTrackBarBorder = false;
  int FTrackBarBorderPadding = 2;
  bool FAllowOverflow = false;
  QTimer FHintTimerShow, FHintTimerHide;
  std::unique_ptr<TZelHintData> FHintData;
  bool FHintShown = false;
  bool FFlat = false;
  std::unique_ptr<TZelTrckBarSelection> FSelection;
  TRect FTrackBarRect;  // the track band as last painted: its hit area
  TColor FColor = clBtnFace;
  TColor FFontColor = clWindowText;
  TWheelSteps FWheelSteps;
  QPointer<TZelSectionBarBase> FSectionBar;
};

}  // namespace zel
