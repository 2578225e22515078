#pragma once
// The window shown while a Blu-ray, AVCHD or DVD structure loads and its titles are sorted.
// It drives nothing: the loaders post their progress reports to its poster, and it turns each
// report into four stage rows (loading, checking, building, looking for features), one overall
// bar of 400 steps, error colours and texts, and the taskbar progress of the main window.
// Frameless, centred on the main window, in the player's dark panel. UI thread.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;

namespace zel {

class TMessagePoster;
class TZelTrackBar;
struct rStructureProgressMessage;

class TfrmProgress : public QWidget {
 public:
  // Which disc the window's picture shows.
  enum class EDiscPicture { dpBluray, dpDvd, dpOther };

  // Waits in milliseconds; run as timers with the event loop going, never as sleeps.
  struct TPauses {
    int ErrorMs = 1000;      // after the first failed report of a stage
    int HideOkMs = 200;      // before hiding when every stage went well
    int HideErrorMs = 2000;  // before hiding when a stage failed, so that it can be read
  };

  explicit TfrmProgress(QWidget* mainWindow);
  ~TfrmProgress() override;

  // What the loaders post their reports to; the reports are handled on the UI thread.
  const std::shared_ptr<TMessagePoster>& Poster() const { return FPoster; }

  // FormShow: every row back at its stage's start with its text, centred on the main window.
  void ShowProgress(EDiscPicture picture);
  // FormHide: after the pause that lets the user read the rows.
  void HideProgress();

  // One report: stage code, state (1 = the step succeeded), steps done of total.
  void Progress(uint8_t stage, int32_t state, int32_t step, int64_t total);
  void Progress(const rStructureProgressMessage& report);

  // Taskbar progress: state (2 normal, 4 error, 0 none) and completed of 400.
  std::function<void(int state, int completed, int total)> SetTaskbarProgress;

  TPauses Pauses;
  int ErrorPausesRun() const { return FErrorPauses; }
  int TaskbarState() const { return FTaskbarState; }
  int TaskbarValue() const { return FTaskbarValue; }
  bool StageOk(int row) const { return FOk[row]; }
  bool StageStarted(int row) const { return FSet[row]; }
  EDiscPicture Picture() const { return FPicture; }

  QWidget* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* imgDisc = nullptr;
  TZelTrackBar* vtbLoadPrg = nullptr;
  TZelTrackBar* vtbCheckPrg = nullptr;
  TZelTrackBar* vtbBuildPrg = nullptr;
  TZelTrackBar* vtbSearchPrg = nullptr;
  TZelTrackBar* pbStep = nullptr;
  // The four stage rows in the order of their stages.
  TZelTrackBar* Row(int row) const;

 private:
  void CloseStage(int row);
  void FailStage(int row);
  void SetStageBound(int row, int bound);
  void Taskbar(int state, int completed);
  void Pause(int ms);

  std::shared_ptr<TMessagePoster> FPoster;
  bool FSet[4] = {};       // the stage's first report was handled
  bool FComplete[4] = {};  // the stage was closed
  bool FOk[4] = {true, true, true, true};
  bool FPaused[4] = {};  // the stage's error pause ran
  int FErrorPauses = 0;
  int FTaskbarState = 0;
  int FTaskbarValue = 0;
  EDiscPicture FPicture = EDiscPicture::dpOther;
};

}  // namespace zel
