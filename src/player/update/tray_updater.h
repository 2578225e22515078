#pragma once
// The update checker: reads the product's update page with the URL analyzer, compares the
// first version it names with the running one, and keeps the poll period, the time of the last
// successful read and the last version read in the product's settings key. With the "co"
// switch it instead puts the running version at the top of the local update file (in the
// product's data folder). The main window owns one TZELTrayUpdater; its "Check for update"
// action calls CheckForUpdate(true). User-interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace zel {

class TCmdLine;
class TFrm_ZELTrayUpdater;
class TUrlAnalyzer;
class TZELTrayUpdater;

enum E_LastUpdateState : uint8_t {
  LUS_NeverDone,
  LUS_Started,
  LUS_NotYetDone,
  LUS_UpToDate,
  LUS_UpdateAvailable,
  LUS_ServerNotReachable,
};

// What the checker needs to know of the product; filled from the running program's row, and
// set by tests.
struct TUpdaterProduct {
  std::string DisplayName;     // window caption
  std::string ProductName;     // "A new %s version is available!"
  std::string RegistryKey;     // settings key, "\Software\ZEL\..."
  std::string UpdatePageUrl;   // the update page
  std::string ProductPageUrl;  // opened by "Yes"
  std::string HistoryPageUrl;  // opened by "What's news?"; may be empty
  std::string Version;         // the running version
  std::string UpdateFileName;  // the local update file, in the product's data folder
  bool Known = false;          // the running product was found
};
TUpdaterProduct RunningUpdaterProduct();

class TSoftwareObject {
 public:
  explicit TSoftwareObject(TZELTrayUpdater* root);
  ~TSoftwareObject();

  bool CheckForUpdate(bool aForce);
  bool InPollPeriod();
  uint8_t ReadPollPeriod();
  void SetPollPeriod(uint8_t period);
  void SetUpdateState(E_LastUpdateState state);
  bool ShouldCheck() const { return !FUpdateChecked; }

  E_LastUpdateState LastUpdateState() const { return FLastUpdateState; }
  const std::string& Version() const { return FVersion; }
  const std::string& OnlineVersion() const { return FOnlineVersion; }
  uint8_t PollPeriod() const { return FPollPeriod; }
  TUrlAnalyzer* Reader() const { return FHTMReader; }  // the running page request, or none
  // How the last page request ended (AZ_FINISH = 1, also for an empty page); -1 before any.
  int LastReadStatus() const { return FLastReadStatus; }
  TZELTrayUpdater* Root() const { return FRoot; }

  // Registry value names.
  static constexpr const char* kPollPeriodDays = "Gen_PollPeriodDays";
  static constexpr const char* kLastCheck = "NetUpdate_LastCheck";
  static constexpr const char* kLastWebVersion = "LastWebVersion";

 private:
  void PageRead();

  E_LastUpdateState FLastUpdateState = LUS_NeverDone;
  TUrlAnalyzer* FHTMReader = nullptr;  // owned while a request runs
  bool FUpdateChecked = false;
  TZELTrayUpdater* FRoot;
  std::string FVersion;
  std::string FOnlineVersion;
  uint8_t FPollPeriod = 255;
  int FLastReadStatus = -1;
};

class TZELTrayUpdater {
 public:
  // MainWindow: the window the update window is centred on (may be null).
  explicit TZELTrayUpdater(QWidget* MainWindow, TUpdaterProduct Product = RunningUpdaterProduct());
  ~TZELTrayUpdater();

  bool CheckForUpdate(bool ForceCheck) { return FSoftware->CheckForUpdate(ForceCheck); }
  // Puts the running version at the top of the local update file when it is newer. A failed
  // write is logged; the result tells whether the file was written.
  bool WriteUpdateFile();

  TSoftwareObject& Software() { return *FSoftware; }
  const TUpdaterProduct& Product() const { return FProduct; }
  // The update window, made on the first forced check; null before.
  TFrm_ZELTrayUpdater* Window() const { return FWindow.get(); }
  TFrm_ZELTrayUpdater& ShowWindow();

  uint8_t DefaultPollPeriod = 7;
  // A check gives up after this long; pages that are empty or larger than this are taken as
  // an unreachable server.
  int TimeoutSeconds = 30;
  int MaxPageKB = 1024;
  std::function<void(E_LastUpdateState)> OnUpddateChecking;
  // Called after "Yes" opened the product page (the main window leaves full screen).
  std::function<void()> OnLeaveFullScreen;

 private:
  QWidget* FParent;
  TUpdaterProduct FProduct;
  std::unique_ptr<TSoftwareObject> FSoftware;
  std::unique_ptr<TFrm_ZELTrayUpdater> FWindow;
};

// Start-up's handling of the "co" switch: when the command line holds it, the update file is
// written (a failure is logged) and true comes back, so start-up loads no media.
bool HandleUpdateFileSwitch(const TCmdLine& CmdLine, TZELTrayUpdater& Updater);

}  // namespace zel
