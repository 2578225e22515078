#pragma once
// A log of its own that writes to one file, overwriting it, with one line in it already; the
// file list is emptied when it goes.

#include <string>

#include "foundation/custom_log.h"
#include "foundation/log_file.h"

namespace zel {

struct TFileLog {
  Tlog log;
  TFileLog(const std::string& file, const std::string& firstLine) {
    log.Files().Clear();
    TLogFile* f = log.Files().AddFile();
    f->SetFqFileName(file);
    f->Fstorage_style = LSS_OVERWRITE;
    log.Start();
    log.AddLog(LK_INFO, firstLine);
  }
  ~TFileLog() { log.Files().Clear(); }
};

}  // namespace zel
