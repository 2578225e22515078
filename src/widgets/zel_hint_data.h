#pragma once
// Settings and window of the track bar's own hints: a caption in bold, lines under it and an
// optional picture, on a tool-tip window that never takes the focus. FindHintFrame places the
// frame above an anchor point and inside the nearest of the screens it is given.
// User-interface thread only.

#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "widgets/notifying_persistent.h"
#include "widgets/zel_color.h"

namespace zel {

class TZelHintData;

// The frame of a hint of the given content size anchored at anchor (screen coordinates): above
// the anchor, centred on it, moved inside the screen nearest to its top-left corner.
QRect FindHintFrame(QPoint anchor, QSize content, const std::vector<QRect>& screens);

// The hint's tool-tip window; paints the hint data and hides the hint when the pointer leaves.
class THintWindow : public QWidget {
 public:
  explicit THintWindow(TZelHintData& data);
  std::function<void()> OnMouseLeave;
  int HintWidth = 0;

 protected:
  void paintEvent(QPaintEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  TZelHintData& FData;
};

class TZelHintData : public TNotifyingPersistent {
  ZEL_PERSISTENT(TZelHintData, TNotifyingPersistent)
  static void Publish(TPublisher<TZelHintData>& p);

  TZelHintData();
  ~TZelHintData() override;

  std::vector<std::string> Text;  // the lines under the caption
  QImage Image;
  std::string Caption;  // drawn in bold
  TColor Color = clInfoBk;
  QFont Font;
  bool ShowImage = false;
  int ImageHeight = 0, ImageWidth = 0;
  bool AllowCursorHint = true;
  bool AllowHoverHint = false;
  bool AllowMarkHint = true;
  int OffsetCursorHint = -10;
  int OffsetMarkHint = -8;
  TColor ColorTo = clNone;  // end colour of a vertical gradient, clNone for a flat fill

  THintWindow& HintForm();
  bool HasContent() const { return !Caption.empty() || !Text.empty(); }
  bool HasImage() const { return ShowImage && ImageWidth > 0 && ImageHeight > 0; }
  // Width and height of the content with its 5-pixel margins, measured in Font.
  QSize ContentSize() const;
  // The frame for an anchor in screen coordinates, within the application's screens.
  QRect FindHintFrame(QPoint iSrcPos) const;
  // Paints the hint into the window's client rectangle.
  void WriteHintText(QPainter& painter, QRect client, int iHintWidth) const;

 private:
  std::unique_ptr<THintWindow> FHintForm;  // owned, made on first use
};

}  // namespace zel
