#pragma once
// A log of its own that writes to one file, overwriting it, with one line in it already; the
// file list is emptied when it goes.

#include <string>
#include <vector>

#include "foundation/custom_log.h"
#include "foundation/log_file.h"
#include "support/player_process.h"

namespace zel {

struct TFileLog {
  Tlog log;
  std::string path, first;
  TLogFile* file = nullptr;
  TFileLog(const std::string& file, const std::string& firstLine) : path(file), first(firstLine) {
    log.Files().Clear();
    TLogFile* f = this->file = log.Files().AddFile();
    f->SetFqFileName(file);
    f->Fstorage_style = LSS_OVERWRITE;
    log.Start();
    log.AddLog(LK_INFO, firstLine);
  }
  ~TFileLog() { log.Files().Clear(); }
  // What the file says is wrong, once saved now: its warnings and errors, whole lines. A file
  // without its first line fails the test.
  std::vector<std::string> SavedComplaints() {
    file->DoSave();
    const std::vector<std::string> lines = test::LogLines(path);
    if (!test::Holds(lines, first)) ADD_FAILURE() << "the log file " << path << " was not saved";
    std::vector<std::string> said;
    for (const std::string& line : lines)
      for (const char* kind : {"\tWarning", "\tError", "\tCritical"})
        if (line.find(kind) != std::string::npos) said.push_back(line);
    return said;
  }
};

}  // namespace zel
