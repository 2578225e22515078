#pragma once
// The files a log writes: where each lies, which records it takes, in which order, how new
// records meet the old content and when it is written. The player keeps a main log (newest
// session first, at most 5000 lines, written at close) and a crash log ("_PID<pid>" before its
// extension, deleted at a clean stop, so that it survives only a crash; fatal signals add a
// last record to it). A crash log is a journal: each record is added at its end as the record
// is added, oldest first, so that a line costs the same however long the session and the file
// holds every record whole up to a crash. Files are UTF-8 with a byte-order mark and CR LF
// line ends.
//
// Threads: saves run on whichever thread adds a record (or on the log's save thread), one at
// a time under the log's save lock; settings are changed on the user-interface thread while
// no record is being added.

#include <cstdint>
#include <string>

#include "foundation/rtl/collection.h"
#include "foundation/rtl/date_time.h"
#include "foundation/rtl/log_base.h"
#include "foundation/special_path.h"

namespace zel {

class TCustomLog;
class TLogRecord;

enum TLog_Sorting : uint8_t {
  LS_NONE,
  LS_MOST_RECENT_FIRST,
  LS_MOST_RECENT_LAST,
  LS_MOST_VERBOSE_FIRST,
  LS_MOST_VERBOSE_LAST,
  LS_ID,
  LS_ALPHABETICAL,
};
ZEL_PUBLISHED_ENUM(TLog_Sorting, LS_NONE, LS_MOST_RECENT_FIRST, LS_MOST_RECENT_LAST, LS_MOST_VERBOSE_FIRST,
                   LS_MOST_VERBOSE_LAST, LS_ID, LS_ALPHABETICAL)

enum TLog_Storage_Style : uint8_t { LSS_OVERWRITE, LSS_APPEND_TOP, LSS_APPEND_BOTTOM, LSS_TIMED_LOGFILENAME };
ZEL_PUBLISHED_ENUM(TLog_Storage_Style, LSS_OVERWRITE, LSS_APPEND_TOP, LSS_APPEND_BOTTOM,
                   LSS_TIMED_LOGFILENAME)

enum TLog_Save_Trigger : uint8_t {
  LST_AT_PROGRAM_CLOSE,
  LST_ON_EVERY_CHANGE,
  LST_CRASH_LOG_FILE,
  LST_ONCE_PER_SECOND,
  LST_ONCE_PER_TEN_SECOND,
  LST_ONCE_PER_MINUTE,
};
ZEL_PUBLISHED_ENUM(TLog_Save_Trigger, LST_AT_PROGRAM_CLOSE, LST_ON_EVERY_CHANGE, LST_CRASH_LOG_FILE,
                   LST_ONCE_PER_SECOND, LST_ONCE_PER_TEN_SECOND, LST_ONCE_PER_MINUTE)

class TLogFile : public TCollectionItem {
  ZEL_PERSISTENT(TLogFile, TCollectionItem)
  static void Publish(TPublisher<TLogFile>& p) {
    p.Prop("name", &TLogFile::Getname, &TLogFile::Setname)
        .Prop("location", &TLogFile::Getlocation, &TLogFile::Setlocation, int32_t(SP_APPDATA))
        .Prop("path", &TLogFile::Getpath, &TLogFile::Setpath, std::string("log"))
        .Prop("filename", &TLogFile::Getfilename, &TLogFile::Setfilename)
        .Prop("sort_style", &TLogFile::Fsort_style, LS_MOST_RECENT_FIRST)
        .Prop("storage_style", &TLogFile::Fstorage_style, LSS_APPEND_TOP)
        .Prop("trigger", &TLogFile::Ftrigger, LST_AT_PROGRAM_CLOSE)
        .Prop("save_if_contains", &TLogFile::Fsave_if_contains, TLog_Kinds(255))
        .Prop("save_in_logfile", &TLogFile::Fsave_in_logfile, TLog_Kinds(255))
        .Prop("max_line", &TLogFile::Fmax_line, 0)
        .Prop("save_localised", &TLogFile::Fsave_localised, true);
  }

  TLogFile();
  // Closes a crash log's descriptor and releases the crash lock after the closing step.
  ~TLogFile() override;

  const std::string& Getname() const { return Fname; }
  void Setname(const std::string& value);
  // A Tspecial_Path value.
  int32_t Getlocation() const { return Flocation; }
  void Setlocation(int32_t value);
  const std::string& Getpath() const { return Fpath; }
  void Setpath(const std::string& value);
  const std::string& Getfilename() const { return Ffilename; }
  // Ignored when the file name is empty and value equals name.
  void Setfilename(const std::string& value);

  TLog_Sorting Fsort_style = LS_MOST_RECENT_FIRST;
  TLog_Storage_Style Fstorage_style = LSS_APPEND_TOP;
  TLog_Save_Trigger Ftrigger = LST_AT_PROGRAM_CLOSE;
  TLog_Kinds Fsave_if_contains = 255;  // written only when the session holds one of these kinds
  TLog_Kinds Fsave_in_logfile = 255;   // kinds written
  int32_t Fmax_line = 0;               // most lines of the file; 0 or less: no limit
  bool Fsave_localised = true;         // translated texts, else English

  // The log that owns this file; null outside one.
  TCustomLog* Log() const;
  // The full path: the crash log with "_PID<pid>" before the extension, a timed file with
  // "_<start time>".
  std::string GetFqFileName() const;
  // An absolute path: location SP_ABSOLUTE, its folder and file name.
  void SetFqFileName(const std::string& path);

  bool SaveRequired(bool AppClosing) const;
  // Writes the file from the log's records; false when nothing was written (no record of its
  // kinds, folder or file unusable). The new whole text is written beside the file and renamed
  // into its place, so a failed write, or a process ended in the middle, leaves the file as it
  // was; a failed one is retried at the next save. A crash log is brought up to the last record
  // (AppendJournal).
  bool DoSave();
  // A crash log's journal: adds the records added since its last line at the end of the file
  // (made afresh with every record so far the first time), in record order whatever the sort
  // style, with no bound on its lines. Called by the log after every record, under its journal
  // lock. False when the file could not be written; the records left out are added with the
  // next.
  bool AppendJournal();
  // Whether a crash log of an earlier run lies in the folder (fn is set to it). Runs once per
  // file. Takes the crash lock of this file name; when another running process holds it, its
  // crash logs are its own business and false is returned.
  bool crashfile_exists(std::string& fn);
  // Closing step: files saved at close are written, a crash log is deleted (the log's Stop
  // closes the crash logs last).
  void FinalSave();

  TDateTime StartDate() const { return FStartDate; }
  TDateTime SaveDate() const { return FSaveDate; }
  int32_t NbSavedLine() const { return FNbSavedLine; }

 protected:
  // Copies the settings, save_localised excepted.
  void AssignTo(TPersistent& dest) const override;

 private:
  // A crash log that changes its name moves its file along, so no stale crash file is left
  // for the next start to report.
  void NameChanging(const std::string& oldFq);
  std::string BaseFileName() const;
  void CloseCrashFd();

  std::string Ffilename;
  std::string Fpath = "log";
  int32_t Flocation = SP_APPDATA;
  std::string Fname;
  int FLockFd = -1;          // crash lock, held while the file exists; -1 without
  bool FCheckDone = false;   // the crash check ran
  int FCrashFd = -1;         // the open crash log (to append), written by the fatal-signal handler too
  std::string FCrashFdPath;  // the path FCrashFd was opened at
  uint32_t FJournalId = 0;   // the last record the open crash log holds
  int64_t FJournalSize = 0;  // bytes of the open crash log
  TDateTime FStartDate;
  TDateTime FSaveDate;
  uint32_t FSaveID = 0;      // the log's record counter at the last save
  int32_t FNbSavedLine = 0;  // lines that the last save put in the file (records + 2)
};

class TLogfiles : public TOwnedCollection {
  ZEL_PERSISTENT(TLogfiles, TOwnedCollection)
  static void Publish(TPublisher<TLogfiles>& p) { p.Items<TLogFile>(); }

  explicit TLogfiles(TPersistent* owner = nullptr) : TOwnedCollection(owner, TLogFile::StaticClassInfo()) {}
  // The files of log, which owns them.
  explicit TLogfiles(TCustomLog& log);
  // The log these files belong to; null outside one. Kept as given rather than found by a cast
  // of the owner, since saves run on other threads while a log is being made or destroyed.
  TCustomLog* Log() const { return FLog; }
  TLogFile* Logfile(int index) const { return static_cast<TLogFile*>(GetItem(index)); }
  // Assigns source's settings to the file at index.
  void SetLogfile(int index, const TLogFile& source) { Logfile(index)->Assign(source); }
  TLogFile* AddFile() { return static_cast<TLogFile*>(Add()); }

 protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  TCustomLog* FLog = nullptr;
};

// The fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) add a last record to every
// open crash log, then take their course. Installed while a session runs; the thread that
// installs them gets its crash stack (InstallCrashStack).
void InstallCrashSignalHandlers();
void RemoveCrashSignalHandlers();

// Gives the calling thread a stack of its own for the fatal-signal handler, so that a thread
// whose stack overflows still leaves the signal's record: the handler cannot run on the stack
// that overflowed. Freed when the thread ends; a thread that has one already (a sanitizer's)
// keeps it. Threads that run deep recursions on outside data (parsers, the engine's threads)
// call it where they start.
void InstallCrashStack();

// The sum of a burst of lines being held back (TCustomLog): no record holds it yet, so a fatal
// signal writes it to the crash logs before its own record, as the end of the burst would have.
// The bursts held at one time have a few slots; one that finds none is left out at a crash.
struct THeldSumSlot {
  int Index = -1;  // -1: no slot
  uint32_t Generation = 0;
};
THeldSumSlot TakeHeldSumSlot();
// The sum of held lines so far (line: its record as a file writes it); an older count than the
// slot shows, or a slot released meanwhile, is ignored.
void ShowHeldSum(const THeldSumSlot& slot, uint64_t held, const TLogRecord& sum);
// The burst's sum is a record now.
void ReleaseHeldSumSlot(const THeldSumSlot& slot);

}  // namespace zel
