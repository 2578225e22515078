#include "player/windows/frm_progress.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "bluray/hd_structure.h"
#include "foundation/localiser.h"
#include "foundation/message_poster.h"
#include "foundation/rtl/log_base.h"
#include "platform/qt/qt_ui_dispatcher.h"
#include "player/common/theme_icons.h"
#include "player/windows/frm_wait.h"
#include "widgets/modal_windows.h"
#include "widgets/zel_color.h"
#include "widgets/zel_track_bar.h"

namespace zel {
namespace {

constexpr int kRows = 4;
constexpr int kOverall = 400;
constexpr TColor kPanelColor = 4539717;                  // dark grey
constexpr TColor kStepColors[2] = {16554070, 16628881};  // alternating light blues
constexpr int kTaskbarNormal = 2, kTaskbarError = 4;

// One stage: its code in the reports and the texts of its row.
struct TStageRow {
  uint8_t Code;
  const char* Name;
  const char* Text;       // while it runs
  const char* DoneText;   // once closed without error
  const char* ErrorText;  // after a failed report
};
constexpr TStageRow kStages[kRows] = {
    {1, "vtbLoadPrg", "Loading source", "Media loaded", "Error while loading source media"},
    {9, "vtbCheckPrg", "Checking source", "Source is OK", "Error while checking source"},
    {2, "vtbBuildPrg", "Building structure", "Build OK", "Error while building structure"},
    {20, "vtbSearchPrg", "Looking for features", "Found features", "Error while looking for features"},
};

int StageRow(uint8_t code) {
  for (int i = 0; i < kRows; ++i)
    if (kStages[i].Code == code) return i;
  return -1;
}

// Percent of step in total, halves to even; a total of 0 (nothing to measure) is 0 %.
int Percent(int32_t step, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int>(std::nearbyint(double(step) / double(total) * 100.0));
}

std::string Tr(const char* text) {
  return TranslateInCodeString(text);
}

// Zone 0 of a row is its progress; zone 1 lies under it over the whole row and carries the
// same text in white, so the text is readable before the progress reaches it.
TZelTrackBarZone* RowZone(TZelTrackBar* bar) {
  return bar->TrackZones().Items(0);
}

void SetRowText(TZelTrackBar* bar, const std::string& text) {
  for (int z = 0; z < 2; ++z) bar->TrackZones().Items(z)->SetText(text);
}

void SetRowColor(TZelTrackBar* bar, TColor color) {
  RowZone(bar)->SetColor(color);
  RowZone(bar)->SetFontColor(color == clRed ? clWhite : clBlack);
}

// The progress zone writes the text over itself once it fills the row or turned red; until
// then the text of the zone under it shows.
void ShowProgressText(TZelTrackBar* bar, bool show) {
  RowZone(bar)->SetShowText(show);
}

// A symbolic theme icon drawn in white for the dark panel.
QPixmap LightIcon(const char* name, int edge, qreal ratio) {
  QPixmap pixmap = ThemeIcon(name).pixmap(QSize(edge, edge), ratio);
  QPainter p(&pixmap);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), Qt::white);
  return pixmap;
}

TZelTrackBar* MakeBar(QWidget* parent, const char* name, double min, double max) {
  auto* bar = new TZelTrackBar(parent);
  bar->setObjectName(name);
  bar->TrackBarMode = ETrackBarMode::tbmProgressBar;
  bar->CursorKind = ECursorKind::ckNone;
  bar->SetThickness(-1);
  bar->SetMin(min);
  bar->SetMax(max);
  bar->Colors().SetBackGround(0x2E2E2E);
  bar->SetColor(kPanelColor);
  bar->setFocusPolicy(Qt::NoFocus);
  return bar;
}

}  // namespace

TfrmProgress::TfrmProgress(QWidget* mainWindow) : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName("frmProgress");
  setWindowTitle(QString::fromStdString(Tr("Loading ...")));
  setCursor(Qt::WaitCursor);

  Panel1 = new QWidget(this);
  Panel1->setObjectName("Panel1");
  Panel1->setAutoFillBackground(true);
  QPalette pal = Panel1->palette();
  pal.setColor(QPalette::Window, ToQColor(kPanelColor));
  pal.setColor(QPalette::WindowText, Qt::white);
  Panel1->setPalette(pal);

  imgDisc = new QLabel(Panel1);
  imgDisc->setObjectName("imgDisc");
  Label1 = new QLabel(QString::fromStdString(Tr("Please wait while loading ...")), Panel1);
  Label1->setObjectName("Label1");
  QFont big = Label1->font();
  big.setPointSizeF(big.pointSizeF() * 1.2);
  Label1->setFont(big);

  const int rowHeight = fontMetrics().height() + 6;
  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  for (int i = 0; i < kRows; ++i) {
    TZelTrackBar* bar = MakeBar(Panel1, kStages[i].Name, i * 100, (i + 1) * 100);
    bar->setFixedHeight(rowHeight);
    bar->Padding().SetRight(4);
    for (int z = 0; z < 2; ++z) {
      auto* zone = static_cast<TZelTrackBarZone*>(bar->TrackZones().Add());
      zone->SetKind(z == 0 ? ETrckSectionKind::tskRight : ETrckSectionKind::tskFree);
      zone->SetPriority(z == 0 ? 1 : 0);
      zone->SetShowText(z == 1);
      zone->SetTextAlignment(TAlignment::taRightJustify);
      zone->SetFontColor(z == 0 ? clBlack : clWhite);
      zone->SetVisible(true);
    }
    bar->TrackZones().Items(1)->SetLeftBound(i * 100);
    bar->TrackZones().Items(1)->SetRightBound((i + 1) * 100);
    bar->TrackZones().Items(1)->SetColor(0x2E2E2E);
    grid->addWidget(bar, i, 0);
    (i == 0 ? vtbLoadPrg : i == 1 ? vtbCheckPrg : i == 2 ? vtbBuildPrg : vtbSearchPrg) = bar;
  }
  pbStep = MakeBar(Panel1, "pbStep", 0, kOverall);
  pbStep->setFixedHeight(std::max(42, rowHeight * 2));
  for (int i = 0; i < kRows; ++i) {
    auto* zone = static_cast<TZelTrackBarZone*>(pbStep->TrackZones().Add());
    zone->SetKind(ETrckSectionKind::tskFree);
    zone->SetPriority(i);
    zone->SetColor(kStepColors[i % 2]);
    zone->SetShowText(false);
    zone->SetVisible(true);
  }

  auto* head = new QHBoxLayout;
  head->addWidget(imgDisc);
  head->addWidget(Label1, 1);
  auto* panel = new QVBoxLayout(Panel1);
  panel->setContentsMargins(10, 8, 10, 10);
  panel->addLayout(head);
  panel->addLayout(grid);
  panel->addWidget(pbStep);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(2, 2, 2, 2);
  outer->addWidget(Panel1);
  setMinimumSize(485, 209);
  resize(std::max(485, sizeHint().width()), std::max(209, sizeHint().height()));
}

TfrmProgress::~TfrmProgress() = default;

TZelTrackBar* TfrmProgress::Row(int row) const {
  TZelTrackBar* const rows[kRows] = {vtbLoadPrg, vtbCheckPrg, vtbBuildPrg, vtbSearchPrg};
  return rows[row];
}

void TfrmProgress::ShowProgress(EDiscPicture picture) {
  // The window is made once: its texts are those of the language in use at each showing.
  setWindowTitle(QString::fromStdString(Tr("Loading ...")));
  Label1->setText(QString::fromStdString(Tr("Please wait while loading ...")));
  // A fresh poster per load: reports still queued for the previous one are dropped with it.
  std::shared_ptr<IUiDispatcher> dispatcher = UiDispatcher();
  if (!dispatcher) dispatcher = std::make_shared<TQtUiDispatcher>();
  FPoster = std::make_shared<TMessagePoster>("frmProgress", dispatcher);
  FPoster->SetOnMessage([this](TMessagePoster&, TMessage& msg) {
    if (msg.Msg != WM_STRUCTURE_PROGRESS) return;
    if (auto* r = std::any_cast<std::shared_ptr<const rStructureProgressMessage>>(&msg.Data); r && *r)
      Progress(**r);
  });
  for (int i = 0; i < kRows; ++i) {
    FSet[i] = FComplete[i] = FPaused[i] = false;
    FOk[i] = true;
    TZelTrackBarZone* step = pbStep->TrackZones().Items(i);
    step->SetLeftBound(i * 100);
    step->SetRightBound(i * 100);
    step->SetColor(kStepColors[i % 2]);
    Row(i)->SetPosition(i * 100);
    SetRowColor(Row(i), step->Color());
    SetRowText(Row(i), Tr(kStages[i].Text));
    ShowProgressText(Row(i), false);
  }
  pbStep->SetPosition(0);
  FErrorPauses = 0;
  FPicture = picture;
  const char* icon = picture == EDiscPicture::dpBluray ? "media-optical-bd-symbolic"
                     : picture == EDiscPicture::dpDvd  ? "media-optical-dvd-symbolic"
                                                       : "media-optical";
  const int edge = Label1->fontMetrics().height() * 2;
  imgDisc->setPixmap(LightIcon(icon, edge, devicePixelRatioF()));
  if (QWidget* owner = parentWidget()) move(CentredTopLeft(owner->frameGeometry(), size()));
  show();
  Panel1->repaint();
}

void TfrmProgress::HideProgress() {
  const bool allOk = FOk[0] && FOk[1] && FOk[2] && FOk[3];
  Pause(allOk ? Pauses.HideOkMs : Pauses.HideErrorMs);
  hide();
  FPoster.reset();
}

void TfrmProgress::Progress(const rStructureProgressMessage& report) {
  Progress(report.type, report.state, report.step, report.total);
}

void TfrmProgress::Progress(uint8_t stage, int32_t state, int32_t step, int64_t total) {
  const int row = StageRow(stage);
  if (row < 0) {
    // The loaders also report stages this window has no row for (saving, missing clips).
    AddLogFormatted(LK_VERBOSE, "Structure progress report of stage %d ignored", {int(stage)});
    return;
  }
  const int bound = Percent(step, total) + row * 100;
  if (row == 1) {
    if (!FComplete[1]) {
      if (!FSet[1]) {
        CloseStage(0);
        FSet[1] = true;
      }
      SetStageBound(1, bound);
    }
  } else if (!FSet[row]) {
    for (int earlier = 0; earlier < row; ++earlier) CloseStage(earlier);
    FSet[row] = true;
  }
  if (state != 1) FailStage(row);
  Taskbar(state != 1 ? kTaskbarError : kTaskbarNormal, bound);
  if (row != 1) SetStageBound(row, bound);
  if (row == 3 && step == 5) {
    // The Blu-ray/AVCHD feature search reports steps 1 to 5 of 5: the last one ends the load.
    if (FOk[3]) SetRowText(vtbSearchPrg, Tr(kStages[3].DoneText));
    ShowProgressText(vtbSearchPrg, vtbSearchPrg->Position() >= vtbSearchPrg->Max() || !FOk[3]);
    pbStep->SetPosition(kOverall);
    FComplete[3] = true;
    QCoreApplication::processEvents();
  }
  // The pause comes last, so that reports handled meanwhile find this one done.
  if (state != 1 && !FPaused[row]) {
    FPaused[row] = true;
    ++FErrorPauses;
    Pause(Pauses.ErrorMs);
  }
}

void TfrmProgress::CloseStage(int row) {
  FComplete[row] = true;
  if (FOk[row]) SetRowText(Row(row), Tr(kStages[row].DoneText));
  SetStageBound(row, (row + 1) * 100);
  ShowProgressText(Row(row), true);
}

void TfrmProgress::FailStage(int row) {
  pbStep->TrackZones().Items(row)->SetColor(clRed);
  FOk[row] = false;
  SetRowColor(Row(row), clRed);
  SetRowText(Row(row), Tr(kStages[row].ErrorText));
  ShowProgressText(Row(row), true);
}

void TfrmProgress::SetStageBound(int row, int bound) {
  pbStep->TrackZones().Items(row)->SetRightBound(bound);
  Row(row)->SetPosition(bound);
}

void TfrmProgress::Taskbar(int state, int completed) {
  FTaskbarState = state;
  FTaskbarValue = completed;
  if (SetTaskbarProgress) SetTaskbarProgress(state, completed, kOverall);
}

void TfrmProgress::Pause(int ms) {
  // The pauses let the user read the rows; a player closing for good has no reader.
  if (ms <= 0 || ClosingForGood()) return;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace zel
