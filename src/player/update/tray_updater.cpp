/*
 * Runs the update check from its trigger to the state the user sees. A check goes through
 * CheckForUpdate to a TUrlAnalyzer, whose end calls PageRead, and the outcome passes through
 * SetUpdateState to the callback and a visible window. The settings key carries the poll period,
 * the time of the last read and the last web version from one run to the next. TZELTrayUpdater
 * must hold its product before it makes the TSoftwareObject, whose constructor reads it.
 */
#include "player/update/tray_updater.h"

#include <QDateTime>
#include <cmath>
#include <cstring>

#include "foundation/product_info.h"
#include "foundation/rtl/date_time.h"
#include "foundation/rtl/log_base.h"
#include "platform/posix/registry.h"
#include "player/desktop/cmd_line.h"
#include "player/update/frm_tray_updater.h"
#include "player/update/update_page.h"
#include "player/update/url_analyzer.h"

namespace zel {

TUpdaterProduct RunningUpdaterProduct() {
  TUpdaterProduct p;
  TZELProduct* row = RunningSoftwareInformation();
  if (!row) return p;
  p.Known = true;
  p.DisplayName = SoftwareDisplayName(*row, true);
  p.ProductName = row->ProductName;
  p.RegistryKey = row->RegistryPath(false, false);
  p.UpdatePageUrl = SoftwareUpdateFileUrl(*row);
  p.ProductPageUrl = SoftwareProductPageUrl(*row);
  p.HistoryPageUrl = SoftwareHistoryPageUrl(*row);
  p.Version = row->FileVersion;
  if (!row->AppDataPath.empty() && !row->UpdaterFile.empty())
    p.UpdateFileName = row->AppDataPath + "/" + row->UpdaterFile;
  return p;
}

// ---- software object ----

TSoftwareObject::TSoftwareObject(TZELTrayUpdater* root) : FRoot(root), FVersion(root->Product().Version) {
  TRegistry reg;
  if (reg.OpenKeyReadOnly(root->Product().RegistryKey) && reg.ValueExists(kLastWebVersion) &&
      reg.GetDataType(kLastWebVersion) == rdString)
    FOnlineVersion = reg.ReadString(kLastWebVersion);
}

TSoftwareObject::~TSoftwareObject() {
  delete FHTMReader;
}

// An unforced check runs only when the poll period has passed; a forced one skips that test and
// opens the window before the state changes, so the window can be told of it. True means a request
// was made, not that it succeeded.
bool TSoftwareObject::CheckForUpdate(bool aForce) {
  if (!aForce && !(InPollPeriod() && ShouldCheck())) return false;
  if (aForce) FRoot->ShowWindow();
  SetUpdateState(LUS_Started);
  // Starting again drops a request still running; the analyzer's destructor clears OnGetFinish, so
  // PageRead is not called for it.
  delete FHTMReader;
  FHTMReader = new TUrlAnalyzer(FRoot->MaxPageKB, FRoot->TimeoutSeconds);
  FHTMReader->OnGetFinish = [this](TUrlAnalyzer*) { PageRead(); };
  FHTMReader->AnalyseUrl(FRoot->Product().UpdatePageUrl, AT_GET_HTML);
  return true;
}

void TSoftwareObject::PageRead() {
  TUrlAnalyzer* reader = FHTMReader;
  // Cleared before any state is announced, so a check started from OnUpddateChecking makes its own
  // reader and does not delete the one still in use here.
  FHTMReader = nullptr;
  FLastReadStatus = reader->Status();
  try {
    // An empty page is no answer: it counts as an unreachable server, so a check always ends.
    if (reader->Status() == AZ_FINISH && !reader->HtmlCode().empty()) {
      TRegistry reg;
      const bool open = reg.OpenKey(FRoot->Product().RegistryKey, false);
      if (open) {
        // Stamped only for a page that was read, so after a failure the old time stands and goes
        // on deciding when the next check is due.
        const TDateTime now = Now();
        reg.WriteBinaryData(kLastCheck, &now, sizeof now);
      }
      FOnlineVersion = ReadVersionLine(reader->HtmlCode());
      if (open) {
        reg.WriteString(kLastWebVersion, FOnlineVersion);
        reg.CloseKey();
      }
      SetUpdateState(CompareVersions(FVersion, FOnlineVersion) < 0 ? LUS_UpdateAvailable : LUS_UpToDate);
    } else {
      SetUpdateState(LUS_ServerNotReachable);
    }
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "Update check failed: %s", {std::string(e.what())});
    SetUpdateState(LUS_ServerNotReachable);
  }
  // Called from the analyzer's own signal: free it once that has returned.
  reader->OnGetFinish = nullptr;
  reader->deleteLater();
}

bool TSoftwareObject::InPollPeriod() {
  TRegistry reg;
  if (!reg.OpenKey(FRoot->Product().RegistryKey, true)) return false;
  TDateTime last = Now();
  if (reg.ValueExists(kLastCheck) && reg.GetDataType(kLastCheck) == rdBinary &&
      reg.GetDataSize(kLastCheck) == sizeof(TDateTime)) {
    const std::vector<uint8_t> bytes = reg.ReadBinaryData(kLastCheck);
    std::memcpy(&last, bytes.data(), sizeof last);
    if (!std::isfinite(last)) last = Now();
  } else {
    // With no usable time stored, counting starts now: days is then 0, so a period of 7 first
    // comes due a week later.
    reg.WriteBinaryData(kLastCheck, &last, sizeof last);
  }
  reg.CloseKey();
  // Whole days count: 6.9 days give 6, short of a period of 7, and a stored time in the future
  // gives a negative number, which is not due.
  const double days = std::floor(Now() - last);
  return days >= ReadPollPeriod();
}

uint8_t TSoftwareObject::ReadPollPeriod() {
  TRegistry reg;
  if (reg.OpenKey(FRoot->Product().RegistryKey, false) && reg.ValueExists(kPollPeriodDays) &&
      reg.GetDataType(kPollPeriodDays) == rdInteger) {
    const int32_t stored = reg.ReadInteger(kPollPeriodDays);
    // Stored numbers snap to 0, 7 or 30: 3 becomes 7 and 8 becomes 30.
    FPollPeriod = stored <= 0 ? 0 : stored <= 7 ? 7 : 30;
    return FPollPeriod;
  }
  // A default of 255 is replaced by 7. The result is stored when the key is open, so later calls
  // find a number there.
  const uint8_t period = FRoot->DefaultPollPeriod == 255 ? 7 : FRoot->DefaultPollPeriod;
  if (!reg.CurrentPath().empty()) reg.WriteInteger(kPollPeriodDays, period);
  return period;
}

void TSoftwareObject::SetPollPeriod(uint8_t period) {
  FPollPeriod = period;
  TRegistry reg;
  if (reg.OpenKey(FRoot->Product().RegistryKey, false)) reg.WriteInteger(kPollPeriodDays, period);
}

void TSoftwareObject::SetUpdateState(E_LastUpdateState state) {
  FLastUpdateState = state;
  if (FRoot->OnUpddateChecking) FRoot->OnUpddateChecking(state);
  if (TFrm_ZELTrayUpdater* w = FRoot->Window(); w && w->isVisible()) w->DoUpdateStateChanged();
}

// ---- component ----

TZELTrayUpdater::TZELTrayUpdater(QWidget* MainWindow, TUpdaterProduct Product)
    : FParent(MainWindow), FProduct(std::move(Product)) {
  if (!FProduct.Known)
    AddLogMessage(
        LK_WARNING,
        "Current product has not been detected correctly. Please check U_RunningSoftwareInformations "
        "to see if your project is referenced");
  FSoftware = std::make_unique<TSoftwareObject>(this);
}

TZELTrayUpdater::~TZELTrayUpdater() {
  // The window goes first because Execute gave it a pointer to the software object.
  FWindow.reset();
  FSoftware.reset();
}

TFrm_ZELTrayUpdater& TZELTrayUpdater::ShowWindow() {
  if (!FWindow) FWindow = std::make_unique<TFrm_ZELTrayUpdater>(FParent);
  FWindow->Execute(FSoftware.get());
  return *FWindow;
}

bool TZELTrayUpdater::WriteUpdateFile() {
  if (FProduct.UpdateFileName.empty()) {
    AddLogMessage(LK_ERROR, "No update file: the product has no data folder");
    return false;
  }
  try {
    const std::string stamp = QDateTime::currentDateTime().toString("yyyy/MM/dd HH:mm:ss").toStdString();
    // The zel:: prefix is needed: inside the class the plain name means this method.
    return zel::WriteUpdateFile(FProduct.UpdateFileName, FProduct.Version, stamp);
  } catch (const std::exception& e) {
    AddLogFormatted(LK_ERROR, "%s", {std::string(e.what())});
    return false;
  }
}

bool HandleUpdateFileSwitch(const TCmdLine& CmdLine, TZELTrayUpdater& Updater) {
  if (!CmdLine.FindSwitch("co")) return false;
  Updater.WriteUpdateFile();
  return true;
}

}  // namespace zel
