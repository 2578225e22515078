#pragma once
// "Send bug report": Linux has no report tool of ours, so the log is saved and the folder that
// holds the logs and crash logs is opened in the desktop's file manager, for the user to attach
// them to a report. The report tool's start and its "missing tool" dialog have no counterpart.
//
// Threads: the UI thread.

#include <string>

namespace zel {

class TCustomLog;

class TBugReport {
 public:
  // The folder of the logs and crash logs: $XDG_DATA_HOME/zel/.
  static std::string LogFolder();
  // Saves `log`'s files (when given) and opens LogFolder(); false when the desktop could not open it.
  static bool actSendReportExecute(TCustomLog* log);
};

}  // namespace zel
