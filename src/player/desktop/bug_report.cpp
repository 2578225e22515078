#include "player/desktop/bug_report.h"

#include <QDesktopServices>
#include <QUrl>

#include "foundation/custom_log.h"
#include "foundation/file_utils.h"
#include "foundation/log_file.h"
#include "foundation/special_path.h"

namespace zel {

std::string TBugReport::LogFolder() {
  return GetMakerAppDataDir() + "/";
}

bool TBugReport::actSendReportExecute(TCustomLog* log) {
  // Every file that would be written at closing is written now, so what led to the report is
  // on disk; a crash log is only ever written by a crash.
  if (log)
    for (int i = 0; i < log->Files().Count(); ++i) {
      TLogFile* file = log->Files().Logfile(i);
      if (file->SaveRequired(true)) file->DoSave();
    }
  // A first run may not have written a log yet; the folder is made as the logs make it.
  int error = 0;
  ForcePrivateFolders(LogFolder(), error);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(LogFolder())));
}

}  // namespace zel
