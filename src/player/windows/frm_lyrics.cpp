/*
 * Shows lyrics in a frameless tool window that the user moves and resizes with the mouse. A left
 * press reaches StartDrag either from the window itself or through the event filter on the title
 * label and the text; the hit test then picks the edges, and the window system carries out the
 * drag. LyricsOf reads the lines from a media's tags in the form UpdateLyricsWindow takes, and the
 * latter either fills and shows the window or hides and empties it. Closing only hides the window,
 * so its text and place stay for the next showing.
 */
#include "player/windows/frm_lyrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QWindow>

#include "foundation/localiser.h"
#include "player/common/theme_icons.h"
#include "player/tags/tagged_media.h"

namespace zel {

TLyricsHit LyricsHitTest(QSize client, QPoint p, int band) {
  // Both bands are exactly band pixels wide: with a width of 300 and a band of 20, left is x 0 to
  // 19 and right is x 280 to 299. In a window narrower than two bands a point can be in both, and
  // left wins, as top does over bottom.
  const bool left = p.x() < band, right = p.x() >= client.width() - band;
  const bool top = p.y() < band, bottom = p.y() >= client.height() - band;
  if (left) return top ? HTTOPLEFT : bottom ? HTBOTTOMLEFT : HTLEFT;
  if (right) return top ? HTTOPRIGHT : bottom ? HTBOTTOMRIGHT : HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return kHitDefault;
}

Qt::Edges LyricsHitEdges(TLyricsHit hit) {
  switch (hit) {
    case HTLEFT:
      return Qt::LeftEdge;
    case HTRIGHT:
      return Qt::RightEdge;
    case HTTOP:
      return Qt::TopEdge;
    case HTTOPLEFT:
      return Qt::TopEdge | Qt::LeftEdge;
    case HTTOPRIGHT:
      return Qt::TopEdge | Qt::RightEdge;
    case HTBOTTOM:
      return Qt::BottomEdge;
    case HTBOTTOMLEFT:
      return Qt::BottomEdge | Qt::LeftEdge;
    case HTBOTTOMRIGHT:
      return Qt::BottomEdge | Qt::RightEdge;
    case kHitDefault:
      break;
  }
  // No edges is a meaningful answer: StartDrag takes it as a move.
  return {};
}

// A video area of 640 x 360 at (100, 150) with a top panel of 30 gives a window of 636 x 356 at
// (102, 122). The height does not grow with the raise, so the bottom edge moves up by the panel's
// height too.
QRect FirstLyricsPlace(QPoint videoTopLeft, QSize videoSize, int topPanelHeight) {
  return QRect(videoTopLeft.x() + 2, videoTopLeft.y() - topPanelHeight + 2, videoSize.width() - 4,
               videoSize.height() - 4);
}

TfrmLyrics::TfrmLyrics(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("frmLyrics"));
  setWindowTitle(QString::fromStdString(TranslateInCodeString("Lyrics")));
  // Without tracking, move events come only while a button is held, and the cursor could not
  // change on a plain hover.
  setMouseTracking(true);
  FLabel1 = new QLabel(QString::fromStdString(TranslateInCodeString("Lyrics")), this);
  FLabel1->setObjectName(QStringLiteral("Label1"));
  QFont bold = FLabel1->font();
  bold.setBold(true);
  FLabel1->setFont(bold);
  auto* close = new QPushButton(ThemeIcon("window-close"), QString(), this);
  close->setObjectName(QStringLiteral("btnClose"));
  close->setFlat(true);
  close->setToolTip(QString::fromStdString(TranslateInCodeString("Close")));
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  FmmLylrics = new QPlainTextEdit(this);
  FmmLylrics->setObjectName(QStringLiteral("mmLylrics"));
  FmmLylrics->setReadOnly(true);
  FmmLylrics->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FmmLylrics->viewport()->setCursor(Qt::SizeAllCursor);
  auto* top = new QHBoxLayout;
  top->addWidget(FLabel1, 1);
  top->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  // The margins are the resize bands' room.
  const int margin = fontMetrics().height() / 2;
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->addLayout(top);
  layout->addWidget(FmmLylrics, 1);
  // These children receive the presses made over them, so the window must watch them to be
  // draggable there. For the text it is the viewport, not the edit itself, that gets the mouse
  // events.
  FLabel1->installEventFilter(this);
  FmmLylrics->viewport()->installEventFilter(this);
  const QFontMetrics fm = fontMetrics();
  resize(fm.averageCharWidth() * 48, fm.height() * 20);
}

void TfrmLyrics::SetLyrics(const std::vector<std::string>* lyrics) {
  FmmLylrics->clear();
  if (!lyrics) return;
  QStringList lines;
  for (const std::string& l : *lyrics) lines << QString::fromStdString(l);
  FmmLylrics->setPlainText(lines.join('\n'));
}

std::vector<std::string> TfrmLyrics::Lines() const {
  std::vector<std::string> out;
  // An empty document still holds one block; without this test an emptied window would answer one
  // empty line instead of none.
  if (FmmLylrics->document()->isEmpty()) return out;
  for (QTextBlock b = FmmLylrics->document()->begin(); b.isValid(); b = b.next())
    out.push_back(b.text().toStdString());
  return out;
}

void TfrmLyrics::ShowOver(const QWidget* videoArea, int topPanelHeight) {
  // The window is made once: its texts are those of the language in use at each showing.
  setWindowTitle(QString::fromStdString(TranslateInCodeString("Lyrics")));
  FLabel1->setText(windowTitle());
  if (auto* close = findChild<QPushButton*>(QStringLiteral("btnClose")))
    close->setToolTip(QString::fromStdString(TranslateInCodeString("Close")));
  // The flag falls only once a video area was there to place the window over; a first call with
  // null shows the window where it is and leaves the placing to a later call.
  if (FIsFisrtShow && videoArea) {
    setGeometry(FirstLyricsPlace(videoArea->mapToGlobal(QPoint(0, 0)), videoArea->size(), topPanelHeight));
    FIsFisrtShow = false;
  }
  show();
}

// Returns whether the window system took over the drag. It is false before the native window
// exists, or when the platform does not support the request.
bool TfrmLyrics::StartDrag(QPoint p) {
  QWindow* w = windowHandle();
  if (!w) return false;
  const Qt::Edges edges = LyricsHitEdges(LyricsHitTest(size(), p, kResizeBand));
  return edges ? w->startSystemResize(edges) : w->startSystemMove();
}

void TfrmLyrics::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) StartDrag(event->position().toPoint());
  QWidget::mousePressEvent(event);
}

void TfrmLyrics::mouseMoveEvent(QMouseEvent* event) {
  // The cursor tells where a press resizes.
  switch (LyricsHitTest(size(), event->position().toPoint(), kResizeBand)) {
    case HTLEFT:
    case HTRIGHT:
      setCursor(Qt::SizeHorCursor);
      break;
    case HTTOP:
    case HTBOTTOM:
      setCursor(Qt::SizeVerCursor);
      break;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
      setCursor(Qt::SizeFDiagCursor);
      break;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
      setCursor(Qt::SizeBDiagCursor);
      break;
    case kHitDefault:
      unsetCursor();
      break;
  }
  QWidget::mouseMoveEvent(event);
}

// The press position is relative to the child, so it is mapped to this window before the hit test;
// a press on the text near the window's border therefore resizes. The press is swallowed only when
// a drag began, otherwise the child handles it as usual.
bool TfrmLyrics::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* e = static_cast<QMouseEvent*>(event);
    auto* w = static_cast<QWidget*>(watched);
    if (e->button() == Qt::LeftButton && StartDrag(w->mapTo(this, e->position().toPoint()))) return true;
  }
  return QWidget::eventFilter(watched, event);
}

std::vector<std::string> LyricsOf(const TTaggedMedia& media) {
  std::vector<std::string> lines;
  std::shared_ptr<ITagFrame> frame;
  // A missing frame and a null one both give no lines, which UpdateLyricsWindow treats as nothing
  // to show.
  if (!media.find("USLT", frame) || !frame) return lines;
  const TStringList& extra = frame->extra();
  for (int i = 0; i < extra.Count(); ++i) lines.push_back(extra[i]);
  return lines;
}

void UpdateLyricsWindow(TfrmLyrics& window, bool isAudio, const std::vector<std::string>& lyrics,
                        const QWidget* videoArea, int topPanelHeight) {
  if (isAudio && !lyrics.empty()) {
    // The text is filled before showing and, in the other branch, emptied after hiding, so the
    // change of content is not seen on screen.
    window.SetLyrics(&lyrics);
    window.ShowOver(videoArea, topPanelHeight);
  } else {
    window.hide();
    window.SetLyrics(nullptr);
  }
}

}  // namespace zel
