#pragma once
// The lyrics window: a borderless window over the main window's video area showing the lyrics
// of the playing item. The main window fills and shows it when an audio item with lyrics
// plays, and hides and empties it otherwise. The first show covers the video area; later shows
// keep where the user moved and sized it. Its edges resize it, a press elsewhere moves it.
//
// Threads: the user-interface thread.

#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace zel {

// The answers of the hit test: a resizing edge or corner, or kHitDefault for the rest.
enum TLyricsHit : int {
  kHitDefault = 0,
  HTLEFT = 10,
  HTRIGHT = 11,
  HTTOP = 12,
  HTTOPLEFT = 13,
  HTTOPRIGHT = 14,
  HTBOTTOM = 15,
  HTBOTTOMLEFT = 16,
  HTBOTTOMRIGHT = 17,
};

// A point of a client area of that size, within band pixels of an edge, answers that edge; the
// left and right bands win and become corners when the point is also in the top or bottom
// band.
TLyricsHit LyricsHitTest(QSize client, QPoint p, int band);
// The edges Qt resizes by for an answer (none for kHitDefault).
Qt::Edges LyricsHitEdges(TLyricsHit hit);
// The first place: 2 pixels inside the video area on every side, its top raised by the main
// window's top panel. videoTopLeft is in screen coordinates.
QRect FirstLyricsPlace(QPoint videoTopLeft, QSize videoSize, int topPanelHeight);

class TfrmLyrics : public QWidget {
 public:
  static constexpr int kResizeBand = 20;

  explicit TfrmLyrics(QWidget* parent = nullptr);

  // Empties the text, then shows lyrics when given.
  void SetLyrics(const std::vector<std::string>* lyrics);
  std::vector<std::string> Lines() const;
  // Shows the window; the first time over videoArea (see FirstLyricsPlace).
  void ShowOver(const QWidget* videoArea, int topPanelHeight);
  bool IsFirstShow() const { return FIsFisrtShow; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  // A press at p (in this window's coordinates): resizes at the edges, else moves.
  bool StartDrag(QPoint p);

  bool FIsFisrtShow = true;
  QLabel* FLabel1 = nullptr;
  QPlainTextEdit* FmmLylrics = nullptr;
};

class TTaggedMedia;

// The lines of the first unsynchronised lyrics frame of the media's tags; empty without one.
std::vector<std::string> LyricsOf(const TTaggedMedia& media);

// What the main window does when an item starts: audio with lyrics shows them, anything else
// hides and empties the window.
void UpdateLyricsWindow(TfrmLyrics& window, bool isAudio, const std::vector<std::string>& lyrics,
                        const QWidget* videoArea, int topPanelHeight);

}  // namespace zel
