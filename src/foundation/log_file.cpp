#include "foundation/log_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "foundation/custom_log.h"
#include "foundation/file_utils.h"
#include "foundation/rtl/atomic_file.h"
#include "foundation/rtl/date_time.h"
#include "foundation/rtl/mask.h"
#include "foundation/rtl/string_list.h"
#include "foundation/rtl/text_utils.h"
#include "foundation/rtl/unicode.h"

namespace zel {

namespace {

namespace fs = std::filesystem;

// Bound on the old content read back by the appending styles.
constexpr int64_t kMaxReadBack = 64 << 20;
constexpr char kBom[] = "\xEF\xBB\xBF";

// --- Fatal-signal records. The handler may run at any moment on any thread: it reads only
// these fixed slots and writes with write(2), allocating nothing.

// An open crash log and what it takes, in one word, so that the handler never reads the one
// without the other: the descriptor in the low half, the kinds above it, then whether it takes
// translated texts; 0 for a free slot.
constexpr int kCrashSlots = 8;
constexpr uint64_t kCrashUsed = uint64_t(1) << 63, kCrashLocalised = uint64_t(1) << 48;
std::atomic<uint64_t> gCrashFiles[kCrashSlots] = {};

// The sums of held bursts. Each slot keeps two copies of its line and a sequence whose lowest
// bit says which copy the handler reads: the writer changes the other one, so a handler that
// interrupts it, on its own thread or another, reads a whole line (at worst the one before).
constexpr int kHeldSlots = 8;
constexpr size_t kHeldLineBytes = 2048;  // a longer line is cut at a character's start
struct THeldLine {
  TLog_Kind Kind = LK_INFO;
  uint16_t LocalisedSize = 0, EnglishSize = 0;  // bytes, each ended by CR LF; 0: nothing held
  char Localised[kHeldLineBytes];
  char English[kHeldLineBytes];
};
struct THeldSlot {
  std::atomic<uint32_t> Seq{0};
  THeldLine Copy[2];
  // The writers' side, under gHeldLock.
  bool Taken = false;
  uint32_t Generation = 0;
  uint64_t Shown = 0;  // the count of the line shown
};
THeldSlot gHeldSlots[kHeldSlots];
std::mutex gHeldLock;

void PublishHeldLine(THeldSlot& slot, const THeldLine& line) {
  for (THeldLine& copy : slot.Copy) {
    // Readers turn to the other copy before this one changes.
    slot.Seq.fetch_add(1, std::memory_order_acq_rel);
    copy.Kind = line.Kind;
    copy.LocalisedSize = line.LocalisedSize;
    copy.EnglishSize = line.EnglishSize;
    std::memcpy(copy.Localised, line.Localised, line.LocalisedSize);
    std::memcpy(copy.English, line.English, line.EnglishSize);
  }
  // The copies are read on this machine's ordered loads; the compiler keeps the order too.
  std::atomic_signal_fence(std::memory_order_release);
}

// The handler's reading of a slot into line; false when the writers kept changing it.
bool ReadHeldLine(const THeldSlot& slot, THeldLine& line) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const uint32_t seq = slot.Seq.load(std::memory_order_acquire);
    const THeldLine& copy = slot.Copy[seq & 1];
    line.Kind = copy.Kind;
    line.LocalisedSize = std::min<uint16_t>(copy.LocalisedSize, uint16_t(kHeldLineBytes));
    line.EnglishSize = std::min<uint16_t>(copy.EnglishSize, uint16_t(kHeldLineBytes));
    std::memcpy(line.Localised, copy.Localised, line.LocalisedSize);
    std::memcpy(line.English, copy.English, line.EnglishSize);
    std::atomic_signal_fence(std::memory_order_acquire);
    if (slot.Seq.load(std::memory_order_relaxed) == seq) return true;
  }
  return false;
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gPrevious[std::size(kFatalSignals)];
std::atomic<bool> gHandlersInstalled{false};
std::atomic<long> gUtcOffset{0};  // seconds east of UTC, taken when the handlers are installed

void RegisterCrashFd(int fd, TLog_Kinds kinds, bool localised) {
  const uint64_t word =
      kCrashUsed | (localised ? kCrashLocalised : 0) | uint64_t(kinds) << 32 | uint64_t(uint32_t(fd));
  for (auto& slot : gCrashFiles) {
    uint64_t expected = 0;
    if (slot.compare_exchange_strong(expected, word)) return;
  }
}

void UnregisterCrashFd(int fd) {
  for (auto& slot : gCrashFiles) {
    uint64_t word = slot.load();
    if (word != 0 && int(uint32_t(word)) == fd && slot.compare_exchange_strong(word, 0)) return;
  }
}

void WriteWhole(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

char* PutNumber(char* p, long value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    p[i] = char('0' + value % 10);
    value /= 10;
  }
  return p + digits;
}

char* PutText(char* p, const char* text) {
  while (*text) *p++ = *text++;
  return p;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "?";
  }
}

void FatalSignalHandler(int sig, siginfo_t*, void*) {
  const int savedErrno = errno;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Civil date from days since 1970 (proleptic Gregorian), without the C library's locks.
  long secs = long(ts.tv_sec) + gUtcOffset.load();
  long days = secs / 86400, rem = secs % 86400;
  if (rem < 0) rem += 86400, --days;
  int year, month, day;
  CivilFromDays(days, year, month, day);

  char line[160];
  char* p = line;
  p = PutNumber(p, year, 4), *p++ = '-', p = PutNumber(p, month, 2), *p++ = '-', p = PutNumber(p, day, 2);
  *p++ = ' ';
  p = PutNumber(p, rem / 3600, 2), *p++ = ':', p = PutNumber(p, rem / 60 % 60, 2), *p++ = ':';
  p = PutNumber(p, rem % 60, 2);
  p = PutText(p, "\tCritical    \tFatal signal ");
  p = PutText(p, SignalName(sig));
  p = PutText(p, ": the program stops\r\n");
  // Crash logs are opened to append: the lines go after the last record written, whole, even
  // while another thread adds a record of its own. The sums of the bursts held come first, as
  // the bursts' end would have written them.
  THeldLine held;
  for (const THeldSlot& slot : gHeldSlots) {
    if (!ReadHeldLine(slot, held) || (held.LocalisedSize == 0 && held.EnglishSize == 0)) continue;
    for (const auto& file : gCrashFiles) {
      const uint64_t word = file.load();
      if (word == 0 || (uint64_t(LogKindBit(held.Kind)) << 32 & word) == 0) continue;
      if (word & kCrashLocalised)
        WriteWhole(int(uint32_t(word)), held.Localised, held.LocalisedSize);
      else
        WriteWhole(int(uint32_t(word)), held.English, held.EnglishSize);
    }
  }
  for (const auto& file : gCrashFiles) {
    const uint64_t word = file.load();
    if (word != 0) WriteWhole(int(uint32_t(word)), line, size_t(p - line));
  }
  // Hand the signal back to whoever handled it before (the default action: terminate).
  for (size_t i = 0; i < std::size(kFatalSignals); ++i)
    if (kFatalSignals[i] == sig) sigaction(sig, &gPrevious[i], nullptr);
  errno = savedErrno;
  raise(sig);
}

// The lines of a record text: line breaks inside a record become lines of their own, so the
// line counts of the appending styles are counts of physical lines.
void AppendPhysicalLines(std::vector<std::string>& out, const std::string& text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    out.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.push_back(text.substr(start));
}

// The existing content of fd as lines (UTF-8 with or without a byte-order mark, or UTF-16).
std::vector<std::string> ReadLines(int fd) {
  std::string bytes;
  char buf[65536];
  off_t pos = 0;
  while (static_cast<int64_t>(bytes.size()) < kMaxReadBack) {
    const ssize_t n = pread(fd, buf, sizeof(buf), pos);
    if (n <= 0) break;
    bytes.append(buf, size_t(n));
    pos += n;
  }
  std::string text;
  if (bytes.size() >= 2 && (uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)) {
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    text = Utf16ToUtf8(units);
  } else if (bytes.size() >= 2 && (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)) {
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units += char16_t(uint8_t(bytes[i]) << 8 | uint8_t(bytes[i + 1]));
    text = Utf16ToUtf8(units);
  } else {
    text = bytes.compare(0, 3, kBom) == 0 ? bytes.substr(3) : bytes;
  }
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  AppendPhysicalLines(lines, text);
  // A final line break ends the last line rather than starting an empty one.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Adds data at the end of fd, opened to append, whose length is size; a failed or partial
// write is cut back, so the file only ever holds whole lines.
bool AppendAll(int fd, const std::string& data, int64_t& size) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (done > 0 && ftruncate(fd, off_t(size)) != 0) size += int64_t(done);
      return false;
    }
    done += size_t(n);
  }
  size += int64_t(data.size());
  return true;
}

// Says once per folder and process, on standard error, that a log folder cannot be used: the
// log cannot report its own failure, and the program goes on without the files.
void ReportUnusableFolder(const std::string& folder, int err) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard g(lock);
  if (!reported.insert(folder).second) return;
  if (folder.empty()) {
    std::fprintf(stderr,
                 "%s: no log folder: neither XDG_DATA_HOME nor a home folder is known; the program goes on "
                 "without log files\n",
                 program_invocation_short_name);
    return;
  }
  char buf[256];
  const char* reason = strerror_r(err, buf, sizeof buf);
  std::fprintf(stderr,
               "%s: the log folder \"%s\" cannot be written (%s); the program goes on without log files\n",
               program_invocation_short_name, EscapeControlCharacters(folder).c_str(), reason);
}

// Says once per file and process, on standard error, that a log file is not written because
// something other than a plain file (a link planted there, a pipe) takes its name.
void ReportRefusedFile(const std::string& file, const char* what) {
  static std::mutex lock;
  static std::set<std::string> reported;
  std::lock_guard g(lock);
  if (!reported.insert(file).second) return;
  std::fprintf(stderr, "%s: the log file \"%s\" is %s, not a file of ours; it is left alone\n",
               program_invocation_short_name, EscapeControlCharacters(file).c_str(), what);
}

// Opens a log file of ours for reading and writing, creating it private (or with access, for
// reading only). A symbolic link or anything but a plain file in its place is refused (reported
// once): following it would write the log over another file of the user, take its mode and cut
// it to the log's length. -1 with refused set when that was the reason, else with errno set.
int OpenOwnFile(const std::string& name, bool& refused, int access = O_RDWR | O_CREAT) {
  refused = false;
  const int fd = open(name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      refused = true;
      ReportRefusedFile(name, "a symbolic link");
    }
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refused = true;
    ReportRefusedFile(name, "not a plain file");
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ProcessAlive(long pid) {
  return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The process id of a crash file name "<base>_PID<digits>.<ext>"; -1 when it holds none.
long PidOfCrashName(const std::string& name) {
  const size_t at = name.rfind("_PID");
  if (at == std::string::npos) return -1;
  long pid = 0;
  size_t i = at + 4;
  if (i >= name.size() || name[i] < '0' || name[i] > '9') return -1;
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < 100000000; ++i)
    pid = pid * 10 + (name[i] - '0');
  return pid;
}

}  // namespace

void InstallCrashSignalHandlers() {
  // The handler runs on a stack of its own, so that a stack overflow is reported too.
  InstallCrashStack();
  if (gHandlersInstalled.exchange(true)) return;
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  gUtcOffset = local.tm_gmtoff;
  struct sigaction sa {};
  sa.sa_sigaction = FatalSignalHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &sa, &gPrevious[i]);
}

void RemoveCrashSignalHandlers() {
  if (!gHandlersInstalled.exchange(false)) return;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) sigaction(kFatalSignals[i], &gPrevious[i], nullptr);
}

namespace {

// The calling thread's crash stack, with a page below it that nothing may touch: a handler
// that overran it would otherwise write over whatever lies there.
class TCrashStack {
 public:
  TCrashStack() = default;
  TCrashStack(const TCrashStack&) = delete;
  TCrashStack& operator=(const TCrashStack&) = delete;
  ~TCrashStack() {
    if (!FBase) return;
    // Only our own stack is taken away: one put in its place since stays.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == FBase + FGuard) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(FBase, FGuard + FSize);
  }

  void Install() {
    if (FBase) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // The handler's frame holds a held sum's two texts; the rest is room for the C library.
    const size_t size = (std::max<size_t>(64 << 10, size_t(SIGSTKSZ)) + page - 1) / page * page;
    void* base =
        mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(base) + page;
    stack.ss_size = size;
    if (mprotect(base, page, PROT_NONE) != 0 || sigaltstack(&stack, nullptr) != 0) {
      munmap(base, page + size);
      return;
    }
    FBase = static_cast<char*>(base);
    FGuard = page;
    FSize = size;
  }

 private:
  char* FBase = nullptr;
  size_t FGuard = 0, FSize = 0;
};

thread_local TCrashStack tCrashStack;

// A line as a file holds it: its physical lines each ended by CR LF, cut at the start of a
// character to fit the slot.
uint16_t PutHeldText(char* out, const std::string& line) {
  std::vector<std::string> physical;
  AppendPhysicalLines(physical, line);
  std::string text;
  for (const std::string& l : physical) text += l + "\r\n";
  if (text.size() > kHeldLineBytes) {
    size_t cut = kHeldLineBytes - 2;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "\r\n";
  }
  std::memcpy(out, text.data(), text.size());
  return uint16_t(text.size());
}

}  // namespace

void InstallCrashStack() {
  tCrashStack.Install();
}

THeldSumSlot TakeHeldSumSlot() {
  std::lock_guard g(gHeldLock);
  for (int i = 0; i < kHeldSlots; ++i) {
    THeldSlot& slot = gHeldSlots[i];
    if (slot.Taken) continue;
    slot.Taken = true;
    slot.Shown = 0;
    return {i, ++slot.Generation};
  }
  return {};
}

void ShowHeldSum(const THeldSumSlot& slot, uint64_t held, const TLogRecord& sum) {
  if (slot.Index < 0 || slot.Index >= kHeldSlots) return;
  // Without a crash log nobody reads it; a crash log opens with the session's first record.
  if (std::none_of(std::begin(gCrashFiles), std::end(gCrashFiles),
                   [](const auto& f) { return f.load() != 0; }))
    return;
  THeldLine line;
  line.Kind = sum.Kind;
  line.LocalisedSize = PutHeldText(line.Localised, sum.GetLine(true));
  line.EnglishSize = PutHeldText(line.English, sum.GetLine(false));
  std::lock_guard g(gHeldLock);
  THeldSlot& s = gHeldSlots[slot.Index];
  // Threads of one burst may come here out of their order, and the burst may have ended.
  if (!s.Taken || s.Generation != slot.Generation || held <= s.Shown) return;
  s.Shown = held;
  PublishHeldLine(s, line);
}

void ReleaseHeldSumSlot(const THeldSumSlot& slot) {
  if (slot.Index < 0 || slot.Index >= kHeldSlots) return;
  std::lock_guard g(gHeldLock);
  THeldSlot& s = gHeldSlots[slot.Index];
  if (!s.Taken || s.Generation != slot.Generation) return;
  PublishHeldLine(s, THeldLine{});
  s.Taken = false;
}

// --- TLogfiles

TLogfiles::TLogfiles(TCustomLog& log) : TOwnedCollection(&log, TLogFile::StaticClassInfo()), FLog(&log) {}

void TLogfiles::Notify(TCollectionItem* item, TCollectionNotification action) {
  if (action == cnAdded) {
    auto* file = static_cast<TLogFile*>(item);
    if (file->Getname().empty()) file->Setname("logfile" + std::to_string(Count()));
  }
}

// --- TLogFile

TLogFile::TLogFile() : FStartDate(Now()), FSaveDate(FStartDate) {}

TLogFile::~TLogFile() {
  try {
    FinalSave();
  } catch (...) {
    // a destructor never throws; the file simply stays as it was
  }
  CloseCrashFd();
  if (FLockFd >= 0) close(FLockFd);
}

void TLogFile::CloseCrashFd() {
  FJournalId = 0;
  FJournalSize = 0;
  if (FCrashFd < 0) return;
  UnregisterCrashFd(FCrashFd);
  close(FCrashFd);
  FCrashFd = -1;
  FCrashFdPath.clear();
}

TCustomLog* TLogFile::Log() const {
  const auto* files = dynamic_cast<const TLogfiles*>(Collection());
  return files ? files->Log() : nullptr;
}

std::string TLogFile::BaseFileName() const {
  return Ffilename.empty() ? Fname + ".log" : Ffilename;
}

std::string TLogFile::GetFqFileName() const {
  std::string p = BuildSpecialPath(static_cast<Tspecial_Path>(Flocation), Fpath, BaseFileName());
  if (p.empty()) return p;
  if (Ftrigger == LST_CRASH_LOG_FILE) p = InsertBeforeExtension(p, "_PID" + std::to_string(getpid()));
  // Characters that the file name cannot hold are avoided by the format itself.
  if (Fstorage_style == LSS_TIMED_LOGFILENAME)
    p = InsertBeforeExtension(p, "_" + FormatDateTime("yyyy-mm-dd_hh-nn-ss", FStartDate));
  return p;
}

void TLogFile::NameChanging(const std::string& oldFq) {
  const std::string newFq = GetFqFileName();
  if (Ftrigger != LST_CRASH_LOG_FILE || oldFq == newFq || oldFq.empty()) return;
  std::error_code ec;
  if (!fs::exists(oldFq, ec)) return;
  if (!newFq.empty()) {
    int err = 0;
    // Never moved through a link planted on the way to the new folder.
    if (ForcePrivateFolders(fs::path(newFq).parent_path().string(), err)) {
      fs::rename(oldFq, newFq, ec);
      // The open descriptor follows the file; keep it when the move worked.
      if (!ec && FCrashFd >= 0) FCrashFdPath = newFq;
      if (!ec) return;
    }
  }
  CloseCrashFd();
  fs::remove(oldFq, ec);
}

void TLogFile::Setname(const std::string& value) {
  const std::string old = GetFqFileName();
  Fname = value;
  NameChanging(old);
}

void TLogFile::Setlocation(int32_t value) {
  const std::string old = GetFqFileName();
  Flocation = value;
  NameChanging(old);
}

void TLogFile::Setpath(const std::string& value) {
  const std::string old = GetFqFileName();
  Fpath = value;
  NameChanging(old);
}

void TLogFile::Setfilename(const std::string& value) {
  if (Ffilename.empty() && value == Fname) return;
  const std::string old = GetFqFileName();
  Ffilename = value;
  NameChanging(old);
}

void TLogFile::SetFqFileName(const std::string& path) {
  const std::string old = GetFqFileName();
  Flocation = SP_ABSOLUTE;
  Fpath = ExtractDirPart(path);
  Ffilename = ExtractFileNamePart(path);
  NameChanging(old);
}

bool TLogFile::SaveRequired(bool AppClosing) const {
  const TCustomLog* log = Log();
  if (!log) return false;
  // The state of the last save is written by DoSave under the save lock, on any thread.
  uint32_t savedId = 0;
  TDateTime savedAt = 0;
  {
    std::lock_guard saving(log->SaveLock());
    savedId = FSaveID;
    savedAt = FSaveDate;
  }
  if (log->CurrentID() <= savedId) return false;
  if ((Fsave_if_contains & log->LogContent()) == 0) return false;
  const double sinceSave = (Now() - savedAt) * kMSecsPerDay;
  switch (Ftrigger) {
    case LST_AT_PROGRAM_CLOSE:
      return AppClosing;
    case LST_ON_EVERY_CHANGE:
      return true;
    case LST_CRASH_LOG_FILE:
      return false;  // its journal takes each record as it is added (AppendJournal)
    case LST_ONCE_PER_SECOND:
      return AppClosing || sinceSave >= 1000;
    case LST_ONCE_PER_TEN_SECOND:
      return AppClosing || sinceSave >= 10000;
    case LST_ONCE_PER_MINUTE:
      return AppClosing || sinceSave >= 60000;
  }
  ZEL_WRONG_CASE();
}

bool TLogFile::DoSave() {
  TCustomLog* log = Log();
  if (!log) return false;
  if (Ftrigger == LST_CRASH_LOG_FILE) {
    std::lock_guard journal(log->JournalLock());
    return AppendJournal();
  }
  // The save lock is taken before the records are copied, so saves follow one another in
  // record order and an older copy never overwrites a newer one.
  std::lock_guard saving(log->SaveLock());
  uint32_t id = 0;
  std::vector<TLogRecordPtr> records = log->Snapshot(id);
  std::erase_if(records,
                [this](const TLogRecordPtr& r) { return (Fsave_in_logfile & LogKindBit(r->Kind)) == 0; });
  if (records.empty()) {
    FSaveID = id;
    return false;
  }

  auto byId = [](const TLogRecordPtr& a, const TLogRecordPtr& b) { return a->Id < b->Id; };
  switch (Fsort_style) {
    case LS_NONE:
      break;
    case LS_MOST_RECENT_FIRST:
      std::stable_sort(records.begin(), records.end(), [](const TLogRecordPtr& a, const TLogRecordPtr& b) {
        return a->Ticks != b->Ticks ? a->Ticks > b->Ticks : a->Id > b->Id;
      });
      break;
    case LS_MOST_RECENT_LAST:
      std::stable_sort(records.begin(), records.end(), [](const TLogRecordPtr& a, const TLogRecordPtr& b) {
        return a->Ticks != b->Ticks ? a->Ticks < b->Ticks : a->Id < b->Id;
      });
      break;
    case LS_MOST_VERBOSE_FIRST:
      std::stable_sort(records.begin(), records.end(), [](const TLogRecordPtr& a, const TLogRecordPtr& b) {
        return a->Kind != b->Kind ? a->Kind > b->Kind : a->Id > b->Id;
      });
      break;
    case LS_MOST_VERBOSE_LAST:
      std::stable_sort(records.begin(), records.end(), [](const TLogRecordPtr& a, const TLogRecordPtr& b) {
        return a->Kind != b->Kind ? a->Kind < b->Kind : a->Id < b->Id;
      });
      break;
    case LS_ID:
      std::stable_sort(records.begin(), records.end(), byId);
      break;
    case LS_ALPHABETICAL: {
      const bool loc = Fsave_localised;
      std::stable_sort(records.begin(), records.end(), [loc](const TLogRecordPtr& a, const TLogRecordPtr& b) {
        const std::string& ta = loc ? a->localised : a->Unlocalised;
        const std::string& tb = loc ? b->localised : b->Unlocalised;
        return ta != tb ? ta < tb : a->Id < b->Id;
      });
      break;
    }
    default:
      ZEL_WRONG_CASE();
  }

  const std::string fq = GetFqFileName();
  if (fq.empty()) {
    ReportUnusableFolder("", ENOENT);
    return false;
  }
  // The files hold command lines and paths: their folder and they are the user's alone.
  const std::string folder = fs::path(fq).parent_path().string();
  int err = 0;
  if (!ForcePrivateFolders(folder, err)) {
    ReportUnusableFolder(folder, err);
    return false;
  }

  // The old content is read, and the new whole text takes its place by a rename: a stop cut
  // short while the text is written (the program ended by force, the disk full) leaves the file
  // as it was, with the earlier sessions.
  bool refused = false;
  const int fd = OpenOwnFile(fq, refused, O_RDONLY);
  if (fd < 0 && (refused || errno != ENOENT)) {
    if (!refused) ReportUnusableFolder(folder, errno);
    return false;
  }

  std::vector<std::string> recordLines;
  for (const auto& r : records) AppendPhysicalLines(recordLines, r->GetLine(Fsave_localised));
  const size_t max = Fmax_line > 0 ? size_t(Fmax_line) : SIZE_MAX;

  std::vector<std::string> lines;
  size_t own = 0;  // lines of this save in the result
  switch (Fstorage_style) {
    case LSS_OVERWRITE:
    case LSS_TIMED_LOGFILENAME:
      lines.assign(recordLines.begin(), recordLines.begin() + std::min(recordLines.size(), max));
      own = lines.size() + 2;
      break;
    case LSS_APPEND_TOP: {
      std::vector<std::string> old = fd >= 0 ? ReadLines(fd) : std::vector<std::string>();
      old.erase(old.begin(), old.begin() + std::min(old.size(), size_t(std::max(FNbSavedLine, 0))));
      lines = recordLines;
      lines.push_back(" ");
      lines.push_back(" ");
      own = lines.size();
      lines.insert(lines.end(), old.begin(), old.end());
      if (lines.size() > max) lines.resize(max);
      own = std::min(own, lines.size());
      break;
    }
    case LSS_APPEND_BOTTOM: {
      if (fd >= 0) lines = ReadLines(fd);
      lines.resize(lines.size() - std::min(lines.size(), size_t(std::max(FNbSavedLine, 0))));
      lines.push_back(" ");
      lines.push_back(" ");
      lines.insert(lines.end(), recordLines.begin(), recordLines.end());
      own = recordLines.size() + 2;
      if (lines.size() > max) lines.erase(lines.begin(), lines.begin() + (lines.size() - max));
      own = std::min(own, lines.size());
      break;
    }
    default:
      ZEL_WRONG_CASE();
  }

  if (fd >= 0) close(fd);

  std::string data = kBom;
  for (const auto& line : lines) data += line + "\r\n";
  // Private, as a file left by an earlier version readable by others becomes.
  if (const int err = ReplaceFileAtomically(fq, data, nullptr, {}, faPrivate)) {
    ReportUnusableFolder(folder, err);
    return false;
  }

  FSaveID = id;
  FNbSavedLine = int32_t(own);
  FSaveDate = Now();
  return true;
}

bool TLogFile::AppendJournal() {
  TCustomLog* log = Log();
  if (!log || (Fsave_if_contains & log->LogContent()) == 0) return false;
  if (FCrashFd < 0) {
    // The journal starts: the file is made afresh with every record so far.
    const std::string fq = GetFqFileName();
    if (fq.empty()) {
      ReportUnusableFolder("", ENOENT);
      return false;
    }
    const std::string folder = fs::path(fq).parent_path().string();
    int err = 0;
    if (!ForcePrivateFolders(folder, err)) {
      ReportUnusableFolder(folder, err);
      return false;
    }
    bool refused = false;
    const int fd = OpenOwnFile(fq, refused);
    if (fd < 0) {
      if (!refused) ReportUnusableFolder(folder, errno);
      return false;
    }
    fchmod(fd, 0600);  // a file left by an earlier version may be readable by others
    int64_t size = 0;
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND) != 0 ||
        !AppendAll(fd, kBom, size)) {
      close(fd);
      return false;
    }
    // Kept open, so that the fatal-signal handler can add to it.
    FCrashFd = fd;
    FCrashFdPath = fq;
    FJournalId = 0;
    FJournalSize = size;
    RegisterCrashFd(fd, Fsave_in_logfile, Fsave_localised);
  }
  const std::vector<TLogRecordPtr> records = log->RecordsAfter(FJournalId);
  if (records.empty()) return true;
  std::string data;
  int32_t lines = 0;
  for (const auto& r : records) {
    if ((Fsave_in_logfile & LogKindBit(r->Kind)) == 0) continue;
    std::vector<std::string> physical;
    AppendPhysicalLines(physical, r->GetLine(Fsave_localised));
    for (const std::string& line : physical) data += line + "\r\n";
    lines += int32_t(physical.size());
  }
  // A failed write leaves the file with the records it held; they are tried again with the next.
  if (!data.empty() && !AppendAll(FCrashFd, data, FJournalSize)) return false;
  FJournalId = records.back()->Id;
  std::lock_guard saving(log->SaveLock());
  FSaveID = FJournalId;
  FNbSavedLine += lines;
  FSaveDate = Now();
  return true;
}

void TLogFile::FinalSave() {
  if (SaveRequired(true)) {
    DoSave();
    return;
  }
  if (Ftrigger != LST_CRASH_LOG_FILE) return;
  const TCustomLog* log = Log();
  std::unique_lock<std::mutex> journal;
  if (log) journal = std::unique_lock(log->JournalLock());
  {
    std::unique_lock<std::mutex> saving;
    if (log) saving = std::unique_lock(log->SaveLock());
    if (log) FSaveID = log->CurrentID();
    FSaveDate = Now();
    FNbSavedLine = 0;
  }
  const std::string fq = FCrashFdPath.empty() ? GetFqFileName() : FCrashFdPath;
  CloseCrashFd();
  if (!fq.empty()) unlink(fq.c_str());
}

bool TLogFile::crashfile_exists(std::string& fn) {
  if (Ftrigger != LST_CRASH_LOG_FILE || FCheckDone) return false;
  FCheckDone = true;
  const std::string p = BuildSpecialPath(static_cast<Tspecial_Path>(Flocation), Fpath, BaseFileName());
  if (p.empty()) return false;
  const std::string folder = ExtractDirPart(p);
  int err = 0;
  if (!ForcePrivateFolders(folder, err)) {
    ReportUnusableFolder(folder, err);
    return false;
  }
  std::error_code ec;
  // The crash lock: held by the first process that uses this crash log; the kernel releases
  // it when that process ends, however it ends.
  const std::string lockName = p + ".lock";
  bool refused = false;
  const int fd = OpenOwnFile(lockName, refused);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  FLockFd = fd;

  const std::string mask = InsertBeforeExtension(ExtractFileNamePart(p), "_PID*");
  std::vector<std::string> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!MatchesMask(name, mask)) continue;
    // A crash log of a process that still runs (a second instance) is not a crash.
    const long pid = PidOfCrashName(name);
    if (pid == long(getpid()) || ProcessAlive(pid)) continue;
    found.push_back(name);
  }
  if (found.empty()) return false;
  std::sort(found.begin(), found.end());
  fn = folder + "/" + found.front();
  return true;
}

void TLogFile::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TLogFile*>(&dest);
  if (!d) return TCollectionItem::AssignTo(dest);
  d->Ffilename = Ffilename;
  d->Fpath = Fpath;
  d->Flocation = Flocation;
  d->Fname = Fname;
  d->Fstorage_style = Fstorage_style;
  d->Fmax_line = Fmax_line;
  d->Fsave_in_logfile = Fsave_in_logfile;
  d->Fsave_if_contains = Fsave_if_contains;
  d->Ftrigger = Ftrigger;
  d->Fsort_style = Fsort_style;
}

}  // namespace zel
