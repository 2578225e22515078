#pragma once
// The one window in which every dialog body of every dialog manager is shown: created on first
// use, reused for each body, run modally, and answering the number of the button that closed
// it. Its texts are a localisable form; the twelve button captions go through the localiser.

#include <QDialog>
#include <QTimer>
#include <string>
#include <vector>

#include "foundation/localisable_component.h"
#include "widgets/zel_color.h"
#include "widgets/zel_dialogs_body.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zel {

class TZELDialogManager;

class TfrmGenericDialog : public QDialog {
 public:
  TfrmGenericDialog();

  // Lays the window out for body (shown by manager) and computes its size.
  void Fill(TZELDialogsBody& body, const TZELDialogManager& manager, const std::string& title);
  // Runs the window modally; 0 when it closes without a button.
  int Execute();

  std::string EditResult;
  int RadioResult = 0;
  bool CheckBoxTicked() const;
  // The client size the layout rules asked for.
  QSize RuleSize() const { return FRuleSize; }
  QPushButton* Button(TMsgDlgBtn b) const { return FButtons[static_cast<int>(b)]; }
  QPushButton* ActionButton() const { return btnAction; }
  QCheckBox* CheckBox() const { return cbGenericDialog; }
  QLineEdit* Edit() const { return FEdit; }
  QGroupBox* RadioGroup() const { return FRadioGroup; }
  QLabel* HtmlLabel() const { return HTMLabel1; }
  QLabel* Icon() const { return FIcon; }
  const std::vector<std::string>& HtmlLines() const { return FLines; }
  int CountDownLeft() const { return FCountDownTime - FCurrentTime; }

  TLocalisableComponentPtr LocalisableForm();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void Close(int result);
  void CountDownTimerTimer();
  std::string CountDownLine(int seconds) const;
  void ShowLines();

  QFrame* pnlMain;
  QLabel* FIcon;
  QLabel* HTMLabel1;
  QGroupBox* FRadioGroup;
  QVBoxLayout* FRadioLayout;
  QButtonGroup* FRadioButtons;
  QLineEdit* FEdit;
  QFrame* pnlSplitter;
  QPushButton* btnAction;
  QCheckBox* cbGenericDialog;
  QPushButton* FButtons[12];
  QTimer CountDownTimer;

  TMsgDlgBtn FDefaultButton = TMsgDlgBtn::mbYes;
  bool FHasDefault = false;
  int FReturnValue = 0;
  std::vector<std::string> FLines;
  std::string CountDownText;
  int FCountDownTime = 0;
  int FCurrentTime = 0;
  bool FCountDownActive = false;
  QSize FRuleSize;
  std::function<void()> FAction;
};

// The shared window, made on first use (the application must exist); whoever ends the
// application deletes it before the application.
TfrmGenericDialog& GenericDialog();

}  // namespace zel
