/*
 * Shows two frameless tool windows over their owner: a fixed waiting text, and a text with a
 * progress bar. Both are non-modal and leave it to the owner to show, feed and hide them. A run of
 * the progress window starts with ShowAbove, which resets the bar and the error flag, goes on with
 * Progress and ends with HideProgress.
 */
#include "player/windows/frm_wait.h"

#include <QVBoxLayout>

#include "foundation/localiser.h"
#include "widgets/zel_color.h"
#include "widgets/zel_track_bar.h"
#include "widgets/zel_track_bar_zones.h"

namespace zel {
namespace {

// Frameless, above its owner, no button on the task bar.
constexpr Qt::WindowFlags kSmallWindow = Qt::Tool | Qt::FramelessWindowHint;

QRect OwnerFrame(const QWidget* w) {
  const QWidget* owner = w->parentWidget();
  // Without a parent the rectangle is empty at (0, 0), so the window lands around the origin.
  return owner ? owner->frameGeometry() : QRect();
}

QString WaitText() {
  return QString::fromStdString(TranslateInCodeString("Please wait ..."));
}

}  // namespace

QPoint CentredTopLeft(const QRect& area, const QSize& own) {
  // For an area of 800 x 600 at (0, 0) and a window of 203 x 69 this gives (597 / 2, 531 / 2) =
  // (298, 265).
  return {area.left() + (area.width() - own.width()) / 2, area.top() + (area.height() - own.height()) / 2};
}

TfrmWaitWhileLoading::TfrmWaitWhileLoading(QWidget* mainWindow) : QWidget(mainWindow, kSmallWindow) {
  setObjectName("frmWaitWhileLoading");
  FCaption = new QLabel(WaitText(), this);
  FCaption->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FCaption);
  setMinimumSize(203, 69);
  resize(203, 69);
}

void TfrmWaitWhileLoading::ShowCentred() {
  FCaption->setText(WaitText());  // the language may have changed since the window was made
  move(CentredTopLeft(OwnerFrame(this), size()));
  show();
}

TfrmSimpleProgress::TfrmSimpleProgress(QWidget* mainWindow) : QWidget(mainWindow, kSmallWindow) {
  setObjectName("frmSimpleProgress");
  FLabel = new QLabel(this);
  FBar = new TZelTrackBar(this);
  FBar->TrackBarMode = ETrackBarMode::tbmProgressBar;
  FBar->CursorKind = ECursorKind::ckNone;
  FBar->SetThickness(-1);  // the bar's whole height
  FBar->Colors().SetBackGround(clBtnFace);
  auto* done = static_cast<TZelTrackBarZone*>(FBar->TrackZones().Add());
  done->SetKind(ETrckSectionKind::tskRight);
  done->SetColor(clHighlight);
  done->SetVisible(true);
  FBar->setMinimumHeight(FBar->fontMetrics().height() / 2 + 6);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(FLabel);
  layout->addWidget(FBar);
  setMinimumWidth(269);
  resize(269, std::max(38, sizeHint().height()));
}

void TfrmSimpleProgress::ShowAbove(const QString& text, int timePanelHeight) {
  FLabel->setText(text);
  const QRect main = OwnerFrame(this);
  // With a main window 600 high starting at 100, a panel of 80 and an own height of 38, the top is
  // 100 + 600 - 80 - 38 = 582; the bottom is then at 620, where the panel begins.
  move(main.left() + (main.width() - width()) / 2, main.top() + main.height() - timePanelHeight - height());
  FBar->SetMax(1);
  FBar->SetPosition(0);
  FError = false;
  show();
  update();
}

void TfrmSimpleProgress::Progress(int stage, int state, int step, int total) {
  // Returns before FError is touched, so a report of another stage keeps the last error state.
  if (stage != 0) return;
  FError = state != 0;
  if (total <= 0) {
    // Nothing to measure: an empty bar, never a division by zero.
    FBar->SetMax(1);
    FBar->SetPosition(0);
    return;
  }
  FBar->SetMax(total);
  // A step past the end stays inside the bar: 12 of 10 shows 10. The return above leaves only
  // positive totals, which keeps the bounds of clamp in order.
  FBar->SetPosition(std::clamp(step, 0, total));
}

void TfrmSimpleProgress::HideProgress() {
  hide();
  FBar->SetPosition(0);
}

}  // namespace zel
