#include "player/desktop/bug_report.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#include "foundation/custom_log.h"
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
  const QString folder = QString::fromStdString(LogFolder());
  QDir().mkpath(folder);  // a first run may not have written a log yet
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace zel
