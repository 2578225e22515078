#pragma once
// The process log: every subsystem adds records (a kind and a text); the log keeps the
// session's records in memory, in English and translated, and writes them to its files
// (log_file.h). Once made, it is the target of the global routines of log_base.h, so code
// without a reference to it logs through AddLogMessage, AddLogFormatted and AddLogException.
//
// Threads: records may be added from any thread; adding never waits for the user-interface
// thread. OnLogAdded runs on the UI thread (directly when the record is added there, else
// posted through the UI dispatcher). Records are immutable once added and handed out as
// shared snapshots. Make, configure, start, stop and destroy the log on the UI thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/rtl/date_time.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"
#include "foundation/rtl/sync.h"

namespace zel {

class TLogRecord {
 public:
  uint32_t Id = 0;               // 1 for the session's first record
  const void* Source = nullptr;  // the sender; not owned
  std::string Unlocalised;       // English; empty for formatted records when no file needs it
  std::string localised;         // translated
  TLog_Kind Kind = LK_INFO;
  TDateTime When = 0;  // local time
  int64_t Ticks = 0;   // monotonic clock, nanoseconds

  std::string_view Kind_AsText() const { return LogKindText(Kind); }
  // Sets the kind whose 12-character text equals value exactly; unchanged when none does.
  void SetKind_AsText(std::string_view value);
  // "yyyy-mm-dd hh:nn:ss", a tab, the kind text, a tab, the text.
  std::string GetLine(bool use_localised) const;
  // fmt with {id}, {date}, {time}, {datetime}, {kind}, {engtext}, {loctext} and {tick} filled.
  std::string GetFormatedLine(std::string_view fmt) const;
};
using TLogRecordPtr = std::shared_ptr<const TLogRecord>;

class TCustomLog : public TPersistent, public ILogTarget {
  ZEL_PERSISTENT(TCustomLog, TPersistent)
  static void Publish(TPublisher<TCustomLog>& p) {
    p.Prop("Files", &TCustomLog::Files)
        .Prop("Thread_Translation_Requests", &TCustomLog::GetThread_Translation_Requests,
              &TCustomLog::SetThread_Translation_Requests, true)
        .Prop("Accept_kinds", &TCustomLog::GetAccept_kinds, &TCustomLog::SetAccept_kinds, TLog_Kinds(4095))
        .Prop("ThreadSave", &TCustomLog::GetThreadSave, &TCustomLog::SetThreadSave, false);
  }

  using TTranslationEvent = std::function<void(TCustomLog& sender, TLog_Kind kind, std::string& text)>;
  using TLogAddedEvent = std::function<void(TCustomLog& sender, const TLogRecordPtr& rec)>;
  using TCrashFilePresentEvent =
      std::function<void(TCustomLog& sender, const std::string& fileName, TLogFile& file)>;

  // Raises EZelException "Log component can be only added once per application" when a log
  // exists already. Makes the two default files "main" and "crash".
  TCustomLog();
  // Uninstalls itself first, then stops the session and runs each file's closing step.
  ~TCustomLog() override;

  TLogfiles& Files() const { return *FFiles; }
  bool GetThread_Translation_Requests() const { return FThread_Translation_Requests; }
  void SetThread_Translation_Requests(bool value) { FThread_Translation_Requests = value; }
  TLog_Kinds GetAccept_kinds() const { return FAccept_kinds; }
  void SetAccept_kinds(TLog_Kinds value) { FAccept_kinds = value; }
  // Files are saved by a thread of their own; adding a record only wakes it.
  bool GetThreadSave() const { return FthreadSave; }
  void SetThreadSave(bool value);
  std::string LastLogEntry() const;
  // A snapshot of the session's records in the order added.
  std::vector<TLogRecordPtr> LogEvents() const;
  bool Started() const { return FStarted; }

  void SetOnTranslationRequest(TTranslationEvent handler);
  void SetOnLogAdded(TLogAddedEvent handler);
  TCrashFilePresentEvent OnCrashFilePresent;  // called by Start, on its thread

  void Start();
  // May run on any thread, at the same time as a Stop elsewhere; the later one does nothing.
  void Stop();
  // Drops every record; the numbering goes on.
  void Clear();
  // The save pass over the files; the number of files written (0 without a session).
  int SaveLog();

  // Nothing unless a session runs and the kind is accepted. Texts of records are made valid
  // UTF-8, and control characters other than line breaks and tabs are written out ("\x1B");
  // texts filled into a format (arguments, file names: texts from outside) lose their line
  // breaks too ("\r", "\n"), so none of them can pass for a record of its own.
  void AddLog(TLog_Kind kind, const std::string& text) override;
  void AddLog(const void* sender, TLog_Kind kind, const std::string& text);
  // The format string is the translation key; the arguments are filled after translation.
  void AddLog(const void* sender, TLog_Kind kind, std::string_view fmt, std::span<const TVarRec> args);
  void AddLog(TLog_Kind kind, std::string_view fmt, std::initializer_list<TVarRec> args) {
    AddLog(nullptr, kind, fmt, std::span<const TVarRec>(args.begin(), args.size()));
  }
  void AddLogFormatted(TLog_Kind kind, std::string_view fmt, std::span<const TVarRec> args) override {
    AddLog(nullptr, kind, fmt, args);
  }
  // A named template ("{a,b}..."), translated whole and filled with params.
  void AddLogComposed(TLog_Kind kind, std::string_view text, const std::vector<std::string>& params);
  void AddLogComposed(TLog_Kind kind, std::string_view text, const std::vector<std::string>& params,
                      TNamedFill) override {
    AddLogComposed(kind, text, params);
  }
  // "[x] text" or "[ ] text", in any state and whatever the accepted kinds.
  void AddBoolean(const std::string& text, bool value, TLog_Kind kind);
  // System, executable, version and languages.
  void AddBasicInfo(TLog_Kind kind);
  void AddMemory(TLog_Kind kind);
  // The command-line arguments, from the program path on; with hideKey those holding "key"
  // (any case) are left out.
  void AddCommandLine(bool hideKey, TLog_Kind kind);
  // The same for the given arguments (Args[0] being the program path).
  void AddCommandLine(const std::vector<std::string>& Args, bool hideKey, TLog_Kind kind);
  // "Windows Error" with the code and text of a system error (errno); nothing for 0.
  void AddWinError(int error);
  void AddException(const std::exception& e) override;

  // A burst of lines of one kind (one kind and format, template or text, each line less than
  // the quiet time after the one before) is written up to its first lines; the others are
  // counted, and one line "… and <count> more like: <the last one>" ends the burst: at the
  // first line of another kind after the quiet time, at EndRepeatedLines or at Stop. So a load
  // that logs one line per item writes the first ones and their sum, in time bounded by the
  // lines written. Lines of kinds that never repeat keep their every line. A fatal signal
  // writes the sums of the bursts held to the crash logs before its own line.
  // The crash logs take each record before the record's call returns, at its end (their
  // journal, TLogFile::AppendJournal). Other files written at every record are written before
  // the record's call returns while the session holds up to this many records. Each such save
  // rewrites the whole file, so beyond that the saves go to a writer thread of the log, which
  // takes every record added meanwhile into one save: adding a record then costs the same
  // however long the session, and the files keep their content and order, a save behind at
  // most.
  static constexpr size_t kRecordsSavedInLine = 2048;

  static constexpr int kRepeatedLinesWritten = 1000;
  static constexpr int64_t kRepeatQuietNs = 1'000'000'000;
  void SetRepeatBound(int linesWritten, int64_t quietNs);
  // Writes the sums of the bursts held now and ends them.
  void EndRepeatedLines();

  // The record counter and the kinds of the session, for the files.
  uint32_t CurrentID() const { return FCurrent_ID.load(); }
  TLog_Kinds LogContent() const;
  // The records, the counter read with them, under the list lock.
  std::vector<TLogRecordPtr> Snapshot(uint32_t& currentId) const;
  // Serialises the writing of the files.
  std::mutex& SaveLock() const { return FLogSaveLock; }
  // Serialises the crash logs' journals; taken before the save lock.
  std::mutex& JournalLock() const { return FJournalLock; }
  // The records whose number is above id, in the order added.
  std::vector<TLogRecordPtr> RecordsAfter(uint32_t id) const;

 private:
  std::string DoGetTranslation(TLog_Kind kind, const std::string& text);
  void AddRecord(const void* sender, TLog_Kind kind, std::string english, std::string translated);
  // AddRecord for a line of a kind that may repeat: key names the kind (format or text).
  void AddRepeatable(const void* sender, TLog_Kind kind, std::string key, std::string english,
                     std::string translated);
  struct THeldSum {
    TLog_Kind Kind;
    uint64_t Count;
    std::string English, Translated;
    THeldSumSlot Slot;  // where a fatal signal finds the sum while it is held
  };
  void WriteSums(std::vector<THeldSum>& sums);
  // The English and translated texts of the sum of count lines held, the last one's given.
  std::pair<std::string, std::string> SumTexts(TLog_Kind kind, uint64_t count, const std::string& english,
                                               const std::string& translated);
  // held: the session's records with rec.
  void DoLogAdded(const TLogRecordPtr& rec, size_t held);
  // The crash logs take the records added since their last line.
  void AppendJournals();
  void WakeWriter();
  // Ends the writer thread after its save under way; the next long session starts it again.
  void StopWriter();
  void AddSessionLine(bool start);
  void SaveThreadLoop();

  mutable std::mutex FListLock;  // FLogEvents, FLogContent, FLastLogEntry
  std::vector<TLogRecordPtr> FLogEvents;
  TLog_Kinds FLogContent = 0;
  std::string FLastLogEntry;
  std::atomic<uint32_t> FCurrent_ID{0};

  // The bursts of repeated lines, by key; FHeldKeys: those holding lines not written.
  struct TRepeat {
    int Written = 0;
    uint64_t Held = 0;
    int64_t Last = 0;  // monotonic time of the burst's last line
    TLog_Kind Kind = LK_INFO;
    std::string HeldEnglish, HeldTranslated;  // the last line held
    THeldSumSlot Slot;                        // taken with the first line held
  };
  std::mutex FRepeatLock;  // the four below
  std::unordered_map<std::string, TRepeat> FRepeats;
  std::vector<std::string> FHeldKeys;
  int FRepeatBound = kRepeatedLinesWritten;
  int64_t FRepeatQuietNs = kRepeatQuietNs;

  mutable std::mutex FEventLock;  // the two handlers below
  TTranslationEvent FOnTranslationRequest;
  TLogAddedEvent FOnLogAdded;

  std::atomic<bool> FThread_Translation_Requests{true};
  std::atomic<TLog_Kinds> FAccept_kinds{4095};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FNeed_Unloc{false};

  bool FthreadSave = false;
  std::unique_ptr<TEvent> FSaveLogfileEvent;  // wakes the save thread; null without one
  std::atomic<bool> FStopSaveThread{false};
  std::thread FSaveThread;

  // The writer of long sessions (kRecordsSavedInLine).
  std::mutex FWriterLock;  // the four below
  std::thread FWriter;
  std::unique_ptr<TEvent> FWriterEvent;  // wakes the writer; lives as long as its thread
  bool FWriterClosed = true;             // outside a session no writer starts
  std::atomic<bool> FWriterQuit{false};

  mutable std::mutex FLogSaveLock;
  mutable std::mutex FJournalLock;
  bool FJournalsOpen = false;  // a session runs and its crash logs take records; under FJournalLock
  // Start and Stop one at a time: a forced end of the program may stop the session from another
  // thread than the one that started it.
  std::mutex FStartStopLock;
  // Posted notifications hold it weakly: a notification that arrives after the log is gone
  // does nothing.
  std::shared_ptr<TCustomLog*> FAliveToken;
  std::unique_ptr<TLogfiles> FFiles;  // its closing steps still reach the log

  // What the global routines of log_base.h call: an object of its own final class that calls
  // the log without virtual calls. Other threads then never read the log's virtual table,
  // which changes while a class derived from it is being made or destroyed.
  class TProcessLink final : public ILogTarget {
   public:
    explicit TProcessLink(TCustomLog& log) : FLog(log) {}
    void AddLog(TLog_Kind kind, const std::string& text) override { FLog.AddLog(nullptr, kind, text); }
    void AddException(const std::exception& e) override { FLog.TCustomLog::AddException(e); }
    void AddLogFormatted(TLog_Kind kind, std::string_view fmt, std::span<const TVarRec> args) override {
      FLog.AddLog(nullptr, kind, fmt, args);
    }
    void AddLogComposed(TLog_Kind kind, std::string_view text, const std::vector<std::string>& params,
                        TNamedFill) override {
      FLog.TCustomLog::AddLogComposed(kind, text, params);
    }

   private:
    TCustomLog& FLog;
  };
  TProcessLink FProcessLink{*this};  // installed last in the constructor, removed first
};

// EndRepeatedLines of the log that exists, if one does.
void EndRepeatedLogLines();

// The log component as placed on the main window.
class Tlog : public TCustomLog {
  ZEL_PERSISTENT(Tlog, TCustomLog)
};

}  // namespace zel
