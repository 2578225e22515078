#pragma once
// The update window: a tool window over the main window (not modal) showing the progress and
// result of a check, with a second panel to choose how often to check. User-interface thread.

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QUrl;

namespace zel {

class TSoftwareObject;

class TFrm_ZELTrayUpdater : public QWidget {
 public:
  explicit TFrm_ZELTrayUpdater(QWidget* mainWindow);

  // Shows the window (not modal) for the given checker; true.
  bool Execute(TSoftwareObject* software);
  // Shows the state of the check.
  void DoUpdateStateChanged();

  // How addresses are opened (the desktop's browser; tests replace it).
  std::function<bool(const QUrl&)> OpenUrl;

  // The controls, named as the code refers to them.
  QWidget* pnl_title;
  QLabel* Lb_ProductName;
  QLabel* Image1;
  QStackedWidget* FPanels;
  QWidget* Panel_VersionInfo;
  QLabel* img_box;
  QLabel* Lb_VersionInfo;
  QLabel* Lb_History;
  QLabel* Lb_Settings;
  QPushButton* Bt_No;
  QPushButton* Bt_YesOk;
  QWidget* Panel_Settings;
  QLabel* Lb_Prompt;
  QRadioButton* rb_PP_OnEachUse;
  QRadioButton* rb_PP_OnceAWeek;
  QRadioButton* rb_PP_OnceAMonth;
  QPushButton* Bt_ValidSetting;

  void Bt_YesOkClick();
  void Bt_NoClick() { close(); }
  void Bt_ValidSettingClick();
  void Lb_HistoryClick();
  void Lb_SettingsClick();

 private:
  TSoftwareObject* FSoftware = nullptr;  // borrowed from the update checker
};

}  // namespace zel
