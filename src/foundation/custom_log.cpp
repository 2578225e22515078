#include "foundation/custom_log.h"

#include <sys/resource.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <tuple>

#include "foundation/iso639.h"
#include "foundation/localiser.h"
#include "foundation/os_utils.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/ui_dispatcher.h"
#include "foundation/rtl/unicode.h"
#include "foundation/various_utils.h"

namespace zel {

namespace {

const std::string kStars(20, '*');

// The log EndRepeatedLogLines reaches; set and cleared by the log itself.
std::mutex gRepeatLogLock;
TCustomLog* gRepeatLog = nullptr;

// Keys of bursts kept before the quiet ones are dropped.
constexpr size_t kMaxRepeatKeys = 4096;

// The sum that ends a burst of lines of one kind; "%d" the lines not written, "%s" the last.
constexpr const char* kRepeatSum = "… and %d more like: %s";

int64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// The NUL-separated arguments of /proc/self/cmdline, bounded.
std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string bytes(256 * 1024, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  std::vector<std::string> args;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// A record's text: valid UTF-8, as the files' byte-order mark says, and no control characters
// but the line breaks and tabs of the program's own texts.
std::string RecordText(std::string text) {
  text = ValidUtf8(text);
  auto loose = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\r' && c != '\n' && c != '\t') || b == 0x7F;
  };
  if (std::none_of(text.begin(), text.end(), loose)) return text;
  std::string out;
  for (const char c : text)
    out += loose(c) ? EscapeControlCharacters(std::string_view(&c, 1)) : std::string(1, c);
  return out;
}

// A text from outside filled into a record keeps to its line.
std::string OutsideText(std::string_view text) {
  return EscapeControlCharacters(ValidUtf8(text));
}

// A template shared with a dialog breaks its lines with "<br>"; a log line is one line of plain
// text, so each break becomes one space.
std::string WithoutLineBreakTags(std::string text) {
  static constexpr std::string_view kBreak = "<br>";
  for (size_t at = text.find(kBreak); at != std::string::npos; at = text.find(kBreak, at)) {
    const bool spaceBefore = at == 0 || text[at - 1] == ' ';
    const bool spaceAfter = at + kBreak.size() >= text.size() || text[at + kBreak.size()] == ' ';
    text.replace(at, kBreak.size(), spaceBefore || spaceAfter ? "" : " ");
  }
  return text;
}

// Format arguments with their texts made OutsideText.
class TOutsideArgs {
 public:
  explicit TOutsideArgs(std::span<const TVarRec> args) {
    FTexts.reserve(args.size());  // the arguments borrow these texts: no reallocation
    for (const TVarRec& a : args) {
      if (a.Kind() == TVarRec::vkString) {
        FTexts.push_back(OutsideText(a.AsText()));
        FArgs.emplace_back(FTexts.back());
      } else {
        FArgs.push_back(a);
      }
    }
  }
  std::span<const TVarRec> Args() const { return FArgs; }

 private:
  std::vector<std::string> FTexts;
  std::vector<TVarRec> FArgs;
};

// Values of /proc/meminfo in bytes; false when it cannot be read.
struct TMemInfo {
  uint64_t Total = 0, Available = 0, SwapTotal = 0, SwapFree = 0, CommitLimit = 0, Committed = 0;
};
// VmSize of /proc/self/status in bytes; 0 when unknown.
uint64_t ReadProcessMapped() {
  std::ifstream in("/proc/self/status");
  std::string line;
  for (int lines = 0; lines < 200 && std::getline(in, line); ++lines)
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  return 0;
}

bool ReadMemInfo(TMemInfo& info) {
  std::ifstream in("/proc/meminfo");
  if (!in) return false;
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  int lines = 0;
  while (lines++ < 200 && in >> key >> kb) {
    std::getline(in, unit);
    const uint64_t bytes = kb * 1024;
    if (key == "MemTotal:")
      info.Total = bytes;
    else if (key == "MemAvailable:")
      info.Available = bytes;
    else if (key == "SwapTotal:")
      info.SwapTotal = bytes;
    else if (key == "SwapFree:")
      info.SwapFree = bytes;
    else if (key == "CommitLimit:")
      info.CommitLimit = bytes;
    else if (key == "Committed_AS:")
      info.Committed = bytes;
  }
  return info.Total > 0;
}

}  // namespace

// --- TLogRecord

void TLogRecord::SetKind_AsText(std::string_view value) {
  for (int k = 0; k < LOG_KIND_COUNT; ++k) {
    if (LogKindText(TLog_Kind(k)) == value) {
      Kind = TLog_Kind(k);
      return;
    }
  }
}

std::string TLogRecord::GetLine(bool use_localised) const {
  std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss", When);
  line += '\t';
  line += LogKindText(Kind);
  line += '\t';
  line += use_localised ? localised : Unlocalised;
  return line;
}

std::string TLogRecord::GetFormatedLine(std::string_view fmt) const {
  const TFormatSettings& fs = EnUsFormatSettings();
  std::string s(fmt);
  ReplaceAll(s, "{id}", std::to_string(Id));
  ReplaceAll(s, "{date}", FormatDateTime(fs.ShortDateFormat, When));
  ReplaceAll(s, "{time}", FormatDateTime(fs.ShortTimeFormat, When));
  ReplaceAll(s, "{datetime}", FormatDateTime(fs.ShortDateFormat + " " + fs.ShortTimeFormat, When));
  ReplaceAll(s, "{kind}", LogKindText(Kind));
  ReplaceAll(s, "{engtext}", Unlocalised);
  ReplaceAll(s, "{loctext}", localised);
  ReplaceAll(s, "{tick}", std::to_string(Ticks));
  return s;
}

// --- TCustomLog

TCustomLog::TCustomLog()
    : FAliveToken(std::make_shared<TCustomLog*>(this)), FFiles(std::make_unique<TLogfiles>(*this)) {
  if (ProcessLog()) Raise<EZelException>("Log component can be only added once per application");
  TLogFile* main = FFiles->AddFile();
  main->Setname("main");
  main->Fstorage_style = LSS_APPEND_TOP;
  main->Ftrigger = LST_AT_PROGRAM_CLOSE;
  main->Fmax_line = 5000;
  TLogFile* crash = FFiles->AddFile();
  crash->Setname("crash");
  crash->Fstorage_style = LSS_OVERWRITE;
  crash->Ftrigger = LST_CRASH_LOG_FILE;
  SetProcessLog(&FProcessLink);
  std::lock_guard g(gRepeatLogLock);
  gRepeatLog = this;
}

TCustomLog::~TCustomLog() {
  // From here on the global routines no longer reach this log; callers inside it finish first.
  ClearProcessLog(&FProcessLink);
  {
    std::lock_guard g(gRepeatLogLock);
    if (gRepeatLog == this) gRepeatLog = nullptr;
  }
  {
    std::lock_guard g(FEventLock);
    FOnLogAdded = nullptr;
    FOnTranslationRequest = nullptr;
  }
  try {
    Stop();
  } catch (...) {
    // closing a log never throws
  }
  SetThreadSave(false);
  StopWriter();
  FAliveToken.reset();
  FFiles->Clear();
}

void TCustomLog::SetOnTranslationRequest(TTranslationEvent handler) {
  std::lock_guard g(FEventLock);
  FOnTranslationRequest = std::move(handler);
}

void TCustomLog::SetOnLogAdded(TLogAddedEvent handler) {
  std::lock_guard g(FEventLock);
  FOnLogAdded = std::move(handler);
}

std::string TCustomLog::LastLogEntry() const {
  std::lock_guard g(FListLock);
  return FLastLogEntry;
}

std::vector<TLogRecordPtr> TCustomLog::LogEvents() const {
  std::lock_guard g(FListLock);
  return FLogEvents;
}

std::vector<TLogRecordPtr> TCustomLog::Snapshot(uint32_t& currentId) const {
  std::lock_guard g(FListLock);
  currentId = FCurrent_ID.load();
  return FLogEvents;
}

std::vector<TLogRecordPtr> TCustomLog::RecordsAfter(uint32_t id) const {
  std::lock_guard g(FListLock);
  const auto first = std::partition_point(FLogEvents.begin(), FLogEvents.end(),
                                          [id](const TLogRecordPtr& r) { return r->Id <= id; });
  return std::vector<TLogRecordPtr>(first, FLogEvents.end());
}

TLog_Kinds TCustomLog::LogContent() const {
  std::lock_guard g(FListLock);
  return FLogContent;
}

void TCustomLog::Clear() {
  std::lock_guard g(FListLock);
  FLogEvents.clear();
}

void TCustomLog::SetThreadSave(bool value) {
  if (value == FthreadSave) return;
  FthreadSave = value;
  if (value) {
    FSaveLogfileEvent = std::make_unique<TEvent>(false, false);
    FStopSaveThread = false;
    FSaveThread = std::thread([this] { SaveThreadLoop(); });
  } else {
    FStopSaveThread = true;
    FSaveLogfileEvent->SetEvent();
    FSaveThread.join();
    FSaveLogfileEvent.reset();
  }
}

void TCustomLog::SaveThreadLoop() {
  while (true) {
    FSaveLogfileEvent->WaitFor();
    if (FStopSaveThread) return;
    SaveLog();
  }
}

void TCustomLog::Start() {
  std::lock_guard startStop(FStartStopLock);
  if (FStarted) return;
  bool needUnloc = false;
  for (int i = 0; i < FFiles->Count(); ++i) needUnloc |= !FFiles->Logfile(i)->Fsave_localised;
  FNeed_Unloc = needUnloc;
  if (OnCrashFilePresent) {
    for (int i = 0; i < FFiles->Count(); ++i) {
      std::string fn;
      if (FFiles->Logfile(i)->crashfile_exists(fn)) OnCrashFilePresent(*this, fn, *FFiles->Logfile(i));
    }
  }
  {
    std::lock_guard g(FWriterLock);
    FWriterClosed = false;
  }
  {
    std::lock_guard journal(FJournalLock);
    FJournalsOpen = true;
  }
  FStarted = true;
  for (int i = 0; i < FFiles->Count(); ++i)
    if (FFiles->Logfile(i)->Ftrigger == LST_CRASH_LOG_FILE) InstallCrashSignalHandlers();
  AddSessionLine(true);
}

void TCustomLog::Stop() {
  std::lock_guard startStop(FStartStopLock);
  if (!FStarted) return;
  EndRepeatedLines();
  AddSessionLine(false);
  // A save thread may still be writing the last records; the closing steps follow it.
  if (FthreadSave) SetThreadSave(false);
  StopWriter();
  {
    // Records that other threads add from here on no longer make a crash log again.
    std::lock_guard journal(FJournalLock);
    FJournalsOpen = false;
  }
  // The crash logs go last: each is deleted only once the files that keep the session are
  // whole on disk, so that a stop cut short leaves the session in one or the other.
  for (const bool crash : {false, true})
    for (int i = 0; i < FFiles->Count(); ++i)
      if ((FFiles->Logfile(i)->Ftrigger == LST_CRASH_LOG_FILE) == crash) FFiles->Logfile(i)->FinalSave();
  RemoveCrashSignalHandlers();
  FStarted = false;
}

void TCustomLog::AddSessionLine(bool start) {
  const TDateTime now = Now();
  const std::string pid = std::to_string(getpid());
  const std::string what = start ? "Log session start" : "Log session stop";
  const std::string gap = start ? " " : "  ";
  std::string english =
      kStars + " " + what + gap + FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", now) + " PID " + pid + kStars;
  std::string translated = kStars + " " + TranslateInCodeString(what) + gap +
                           FormatDateTime(TranslateInCodeString("dd-mmm hh:nn:ss.zzz"), now) + " PID " + pid +
                           kStars;
  AddRecord(this, LK_DECORATION, std::move(english), std::move(translated));
}

int TCustomLog::SaveLog() {
  if (!FStarted) return 0;
  int written = 0;
  for (int i = 0; i < FFiles->Count(); ++i) {
    TLogFile* file = FFiles->Logfile(i);
    if (file->SaveRequired(false) && file->DoSave()) ++written;
  }
  return written;
}

std::string TCustomLog::DoGetTranslation(TLog_Kind kind, const std::string& text) {
  TTranslationEvent handler;
  {
    std::lock_guard g(FEventLock);
    handler = FOnTranslationRequest;
  }
  if (handler) {
    // A handler meant for the UI thread only is not called from other threads: adding a
    // record never waits for the UI thread, so the plain lookup serves them.
    const auto dispatcher = UiDispatcher();
    if (FThread_Translation_Requests || !dispatcher || dispatcher->IsUiThread()) {
      std::string copy = text;
      handler(*this, kind, copy);
      return copy;
    }
  }
  return TranslateInCodeString(text);
}

void TCustomLog::AddLog(TLog_Kind kind, const std::string& text) {
  AddLog(nullptr, kind, text);
}

void TCustomLog::AddLog(const void* sender, TLog_Kind kind, const std::string& text) {
  if (!FStarted || !(FAccept_kinds & LogKindBit(kind))) return;
  AddRepeatable(sender, kind, "T" + text, text, DoGetTranslation(kind, text));
}

void TCustomLog::AddLog(const void* sender, TLog_Kind kind, std::string_view fmt,
                        std::span<const TVarRec> outsideArgs) {
  if (!FStarted || !(FAccept_kinds & LogKindBit(kind))) return;
  const TOutsideArgs outside(outsideArgs);
  const std::span<const TVarRec> args = outside.Args();
  std::string english = FNeed_Unloc ? SafeFormat(fmt, args) : std::string();
  std::string translated = SafeFormat(DoGetTranslation(kind, std::string(fmt)), args);
  // A line that is all argument ("%s") is one of its own text, not of its format: unrelated
  // lines passed through it are no burst.
  std::string key = fmt == "%s" ? "T" + translated : "F" + std::string(fmt);
  AddRepeatable(sender, kind, std::move(key), std::move(english), std::move(translated));
}

void TCustomLog::AddLogComposed(TLog_Kind kind, std::string_view text,
                                const std::vector<std::string>& outsideParams) {
  if (!FStarted || !(FAccept_kinds & LogKindBit(kind))) return;
  std::vector<std::string> params;
  for (const std::string& p : outsideParams) params.push_back(OutsideText(p));
  std::string english =
      FNeed_Unloc ? FormatNamed(WithoutLineBreakTags(std::string(text)), params) : std::string();
  AddRepeatable(nullptr, kind, "C" + std::string(text), std::move(english),
                FormatNamed(WithoutLineBreakTags(DoGetTranslation(kind, std::string(text))), params));
}

void TCustomLog::AddBoolean(const std::string& text, bool value, TLog_Kind kind) {
  const std::string fmt = value ? "[x] %s" : "[ ] %s";
  const std::string translatedText = DoGetTranslation(kind, text);
  AddRecord(nullptr, kind, SafeFormat(fmt, {text}),
            SafeFormat(DoGetTranslation(kind, fmt), {translatedText}));
}

void TCustomLog::AddBasicInfo(TLog_Kind kind) {
  AddLog(kind, "OS : %s", {OperatingSystemName()});
  const std::string exe = GetModuleFileNameStr(nullptr);
  AddLog(kind, "ExeName : %s", {exe});
  std::string version;
  if (GetFileVersionString(exe, version) && !version.empty()) AddLog(kind, "Version : %s", {version});
  AddLog(kind, "User default language   : %s", {std::string(UserDefaultLanguage().NativeName)});
  AddLog(kind, "System default language : %s", {std::string(SystemDefaultLanguage().NativeName)});
}

void TCustomLog::AddMemory(TLog_Kind kind) {
  TMemInfo m;
  if (!ReadMemInfo(m)) return;
  const uint64_t load = m.Total ? (m.Total - std::min(m.Available, m.Total)) * 100 / m.Total : 0;
  AddLog(kind, "Total Physical Memory : %s", {FormatSizeMb(m.Total)});
  AddLog(kind, "Available Physical Memory : %s", {FormatSizeMb(m.Available)});
  AddLog(kind, "Memory Load  : %d%%", {load});
  // Virtual memory: the address space this process may use (its limit, else the 47-bit user
  // space of x86-64) and what it does not map yet.
  uint64_t space = uint64_t(1) << 47;
  if (rlimit r{}; getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) space = r.rlim_cur;
  const uint64_t mapped = ReadProcessMapped();
  AddLog(kind, "Total Virtual Memory : %s", {FormatSizeMb(space)});
  AddLog(kind, "Available Virtual Memory : %s", {FormatSizeMb(space - std::min(mapped, space))});
  // All the memory programs may commit: the physical memory and the swap space; the
  // kernel's CommitLimit is only a policy figure (half the memory without swap).
  AddLog(kind, "Total Memory : %s", {FormatSizeMb(m.Total + m.SwapTotal)});
  AddLog(kind, "Available Memory : %s", {FormatSizeMb(m.Available + m.SwapFree)});
}

void TCustomLog::AddCommandLine(bool hideKey, TLog_Kind kind) {
  AddCommandLine(ProcessArguments(), hideKey, kind);
}

void TCustomLog::AddCommandLine(const std::vector<std::string>& args, bool hideKey, TLog_Kind kind) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (hideKey && AsciiLowerCase(args[i]).find("key") != std::string::npos) continue;
    AddLog(kind, "Paramstr #%.2d : \"%s\"", {int(i), args[i]});
  }
}

void TCustomLog::AddWinError(int error) {
  if (error == 0) return;
  AddLog(LK_ERROR, "Windows Error 0x%.8X - \"%s\"", {uint32_t(error), ErrnoText(error)});
}

void TCustomLog::AddException(const std::exception& e) {
  AddLog(LK_ERROR, "Exception \"%s\" : \"%s\"", {ExceptionClassName(e), std::string(e.what())});
}

void TCustomLog::AddRecord(const void* sender, TLog_Kind kind, std::string english, std::string translated) {
  auto rec = std::make_shared<TLogRecord>();
  rec->Ticks = MonotonicNanoseconds();
  rec->Source = sender;
  rec->When = Now();
  rec->Unlocalised = RecordText(std::move(english));
  rec->localised = RecordText(std::move(translated));
  rec->Kind = kind;
  size_t held = 0;
  {
    std::lock_guard g(FListLock);
    rec->Id = ++FCurrent_ID;
    FLogEvents.push_back(rec);
    held = FLogEvents.size();
    FLogContent |= LogKindBit(kind);
    FLastLogEntry = rec->localised;
  }
  DoLogAdded(rec, held);
}

void TCustomLog::AppendJournals() {
  std::lock_guard journal(FJournalLock);
  if (!FJournalsOpen) return;
  for (int i = 0; i < FFiles->Count(); ++i) {
    TLogFile* file = FFiles->Logfile(i);
    if (file->Ftrigger == LST_CRASH_LOG_FILE) file->AppendJournal();
  }
}

void TCustomLog::WakeWriter() {
  std::lock_guard g(FWriterLock);
  if (FWriterClosed) return;
  if (!FWriter.joinable()) {
    FWriterQuit = false;
    FWriterEvent = std::make_unique<TEvent>(false, false);
    FWriter = std::thread([this, wake = FWriterEvent.get()] {
      while (true) {
        wake->WaitFor();
        if (FWriterQuit) return;
        SaveLog();
      }
    });
  }
  FWriterEvent->SetEvent();
}

void TCustomLog::StopWriter() {
  std::thread writer;
  {
    std::lock_guard g(FWriterLock);
    FWriterClosed = true;
    if (!FWriter.joinable()) return;
    FWriterQuit = true;
    FWriterEvent->SetEvent();
    writer = std::move(FWriter);
  }
  writer.join();
  std::lock_guard g(FWriterLock);
  FWriterEvent.reset();
}

void TCustomLog::SetRepeatBound(int linesWritten, int64_t quietNs) {
  std::lock_guard g(FRepeatLock);
  FRepeatBound = std::max(linesWritten, 1);
  FRepeatQuietNs = std::max<int64_t>(quietNs, 0);
}

void TCustomLog::AddRepeatable(const void* sender, TLog_Kind kind, std::string key, std::string english,
                               std::string translated) {
  key.insert(key.begin(), char('A' + kind));
  const int64_t now = MonotonicNanoseconds();
  std::vector<THeldSum> sums;
  bool write = true;
  THeldSumSlot shown;  // the held sum a fatal signal writes, and its count
  uint64_t held = 0;
  {
    std::lock_guard g(FRepeatLock);
    // Bursts of other kinds that went quiet end with their sums, before this line.
    std::erase_if(FHeldKeys, [&](const std::string& k) {
      TRepeat& r = FRepeats[k];
      if (k == key || now - r.Last < FRepeatQuietNs) return false;
      sums.push_back({r.Kind, r.Held, std::move(r.HeldEnglish), std::move(r.HeldTranslated), r.Slot});
      FRepeats.erase(k);
      return true;
    });
    if (FRepeats.size() >= kMaxRepeatKeys && !FRepeats.contains(key)) {
      // Lines that do not repeat (each with its own path, say) leave keys behind: the quiet
      // ones go, or, when none is quiet, all that hold nothing.
      const size_t before = FRepeats.size();
      std::erase_if(FRepeats, [&](const auto& e) {
        return e.second.Held == 0 && now - e.second.Last >= FRepeatQuietNs;
      });
      if (FRepeats.size() == before)
        std::erase_if(FRepeats, [](const auto& e) { return e.second.Held == 0; });
    }
    TRepeat& r = FRepeats[key];
    if (r.Written > 0 && now - r.Last >= FRepeatQuietNs) {
      if (r.Held > 0) {
        sums.push_back({r.Kind, r.Held, std::move(r.HeldEnglish), std::move(r.HeldTranslated), r.Slot});
        std::erase(FHeldKeys, key);
      }
      r = TRepeat{};
    }
    r.Last = now;
    r.Kind = kind;
    if (r.Written < FRepeatBound) {
      ++r.Written;
    } else {
      write = false;
      if (r.Held++ == 0) {
        FHeldKeys.push_back(key);
        r.Slot = TakeHeldSumSlot();
      }
      shown = r.Slot;
      held = r.Held;
      r.HeldEnglish = english;
      r.HeldTranslated = translated;
    }
  }
  WriteSums(sums);
  if (write) {
    AddRecord(sender, kind, std::move(english), std::move(translated));
  } else if (shown.Index >= 0) {
    // The sum so far stands ready for a fatal signal: no record holds the lines held yet.
    TLogRecord sum;
    sum.When = Now();
    sum.Kind = kind;
    std::tie(sum.Unlocalised, sum.localised) = SumTexts(kind, held, english, translated);
    sum.Unlocalised = RecordText(std::move(sum.Unlocalised));
    sum.localised = RecordText(std::move(sum.localised));
    ShowHeldSum(shown, held, sum);
  }
}

void TCustomLog::EndRepeatedLines() {
  std::vector<THeldSum> sums;
  {
    std::lock_guard g(FRepeatLock);
    for (const std::string& k : FHeldKeys) {
      TRepeat& r = FRepeats[k];
      sums.push_back({r.Kind, r.Held, std::move(r.HeldEnglish), std::move(r.HeldTranslated), r.Slot});
    }
    FHeldKeys.clear();
    FRepeats.clear();
  }
  WriteSums(sums);
}

std::pair<std::string, std::string> TCustomLog::SumTexts(TLog_Kind kind, uint64_t count,
                                                         const std::string& english,
                                                         const std::string& translated) {
  return {FNeed_Unloc ? SafeFormat(kRepeatSum, {count, english}) : std::string(),
          SafeFormat(DoGetTranslation(kind, kRepeatSum), {count, translated})};
}

void TCustomLog::WriteSums(std::vector<THeldSum>& sums) {
  for (THeldSum& s : sums) {
    auto [english, translated] = SumTexts(s.Kind, s.Count, s.English, s.Translated);
    AddRecord(nullptr, s.Kind, std::move(english), std::move(translated));
    // Only now: a fatal signal before the record is in the crash log still finds the sum.
    ReleaseHeldSumSlot(s.Slot);
  }
}

void EndRepeatedLogLines() {
  std::lock_guard g(gRepeatLogLock);
  if (gRepeatLog) gRepeatLog->EndRepeatedLines();
}

void TCustomLog::DoLogAdded(const TLogRecordPtr& rec, size_t held) {
  AppendJournals();
  if (FthreadSave && FSaveLogfileEvent)
    FSaveLogfileEvent->SetEvent();
  else if (held <= kRecordsSavedInLine)
    SaveLog();
  else
    WakeWriter();

  TLogAddedEvent handler;
  {
    std::lock_guard g(FEventLock);
    handler = FOnLogAdded;
  }
  if (!handler) return;
  // Runs on the UI thread; a handler that raises is dropped for good and the failure logged.
  auto notify = [weak = std::weak_ptr<TCustomLog*>(FAliveToken), rec]() {
    const auto alive = weak.lock();
    if (!alive) return;
    TCustomLog& log = **alive;
    TLogAddedEvent current;
    {
      std::lock_guard g(log.FEventLock);
      current = log.FOnLogAdded;
    }
    if (!current) return;
    try {
      current(log, rec);
    } catch (const std::exception& e) {
      log.SetOnLogAdded(nullptr);
      log.AddLog(LK_CRITICAL, "Exception raised during log notification. Message \"%s\"",
                 {std::string(e.what())});
    }
  };
  // Without a dispatcher (tools, tests) the calling thread is the only one there is.
  const auto dispatcher = UiDispatcher();
  if (!dispatcher || dispatcher->IsUiThread())
    notify();
  else
    dispatcher->Post(std::move(notify));
}

}  // namespace zel
