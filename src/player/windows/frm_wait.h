#pragma once
// The two small borderless windows the main window shows while it loads: "Please wait ..."
// when there is no measurable progress, and one line of text with a progress bar while files
// are added to the playlist. Both belong to the main window, are placed over it when shown and
// are driven by it alone. UI thread.

#include <QLabel>
#include <QWidget>

namespace zel {

class TZelTrackBar;

// Top-left corner that centres a window of size own on area (halves cut toward zero).
QPoint CentredTopLeft(const QRect& area, const QSize& own);

class TfrmWaitWhileLoading : public QWidget {
 public:
  explicit TfrmWaitWhileLoading(QWidget* mainWindow);
  // Centred on the main window, then shown (not modal).
  void ShowCentred();
  QLabel* Caption() const { return FCaption; }

 private:
  QLabel* FCaption;
};

class TfrmSimpleProgress : public QWidget {
 public:
  explicit TfrmSimpleProgress(QWidget* mainWindow);
  // Shows text and an empty bar, centred across the main window with the window's bottom on
  // the top of the main window's time panel (timePanelHeight pixels from its bottom).
  void ShowAbove(const QString& text, int timePanelHeight);
  // The progress posted after each added file: stage 0 moves the bar to step of total (a total
  // of 0 or less shows an empty bar); other stages are ignored. state: 0 normal, else error.
  void Progress(int stage, int state, int step, int total);
  // Hides the window and empties the bar.
  void HideProgress();

  QLabel* Label1() const { return FLabel; }
  TZelTrackBar* Bar() const { return FBar; }
  bool ErrorState() const { return FError; }

 private:
  QLabel* FLabel;
  TZelTrackBar* FBar;
  bool FError = false;
};

}  // namespace zel
