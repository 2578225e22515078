#pragma once
// The small window that asks what to open when the play button is pressed while nothing is
// loaded: a disc structure, media files or a playlist. Borderless and owned by the main
// window, shown modally centred on it and a little above its centre; moved by a press on its
// background. Each choice closes it with its result code.
//
// Threads: the user-interface thread.

#include <QDialog>

class QPushButton;
class QToolButton;

namespace zel {

class TfrmChooseFormat : public QDialog {
 public:
  // The result codes, as the toolkit's modal results.
  static constexpr int kOpenStructure = 1;  // "Open Blu-ray / DVD"
  static constexpr int kOpenFile = 6;       // "Open Multimedia File"
  static constexpr int kLoadPlaylist = 12;  // "Load Playlist"
  static constexpr int kCancel = 2;         // "Cancel" and the close box

  explicit TfrmChooseFormat(QWidget* mainWindow);

  // Where the window goes over the main window: centred, 15 pixels above the centre.
  static QPoint PlaceOver(const QRect& main, const QSize& own);

  QPushButton* btnStructure = nullptr;
  QPushButton* btnFile = nullptr;
  QPushButton* btnPlaylist = nullptr;
  QPushButton* btnCancel = nullptr;
  QToolButton* btnClose = nullptr;  // the close box at the top right

 protected:
  void showEvent(QShowEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  // Escape and the window manager's close answer Cancel.
  void reject() override { done(kCancel); }
};

// Shows the window modally over mainWindow; the chosen result code (2 when closed).
int ChooseSource(QWidget* mainWindow);

}  // namespace zel
