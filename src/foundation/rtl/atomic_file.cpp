#include "foundation/rtl/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace zel {
namespace {

struct TSaverEntry {
  TSaver Saver;
  int Depth = 1;     // of nesting
  bool Cut = false;  // CutSavesUnderWay: no further piece is written
};

struct TSaverTable {
  std::mutex Lock;
  std::vector<TSaverEntry> Savers;  // under Lock
};

// Never destroyed: a save may end while the process's statics are being destroyed.
TSaverTable& Savers() {
  static auto* table = new TSaverTable;
  return *table;
}

TSaverEntry* EntryOf(TSaverTable& t, pid_t thread) {
  for (TSaverEntry& e : t.Savers)
    if (e.Saver.Thread == thread) return &e;
  return nullptr;
}

}  // namespace

TSaveUnderWay::TSaveUnderWay(std::string file) : FNamed(!file.empty()) {
  const pid_t self = gettid();
  const auto now = std::chrono::steady_clock::now();
  TSaverTable& t = Savers();
  std::lock_guard g(t.Lock);
  if (TSaverEntry* e = EntryOf(t, self)) {
    ++e->Depth;
    e->Saver.ProgressAt = now;  // a save begun within the outer one is a step of it
    if (FNamed) FOuterFile = std::exchange(e->Saver.File, std::move(file));
    return;
  }
  TSaverEntry entry;
  entry.Saver = TSaver{self, now, now, 0, {}, std::move(file)};
  t.Savers.push_back(std::move(entry));
}

TSaveUnderWay::~TSaveUnderWay() {
  const pid_t self = gettid();
  TSaverTable& t = Savers();
  std::lock_guard g(t.Lock);
  TSaverEntry* e = EntryOf(t, self);
  if (!e) return;
  if (--e->Depth == 0) {
    t.Savers.erase(t.Savers.begin() + (e - t.Savers.data()));
    return;
  }
  e->Saver.ProgressAt = std::chrono::steady_clock::now();  // an inner save done
  if (FNamed) e->Saver.File = std::move(FOuterFile);
}

void NoteSaveProgress(size_t bytes) {
  const pid_t self = gettid();
  TSaverTable& t = Savers();
  std::lock_guard g(t.Lock);
  if (TSaverEntry* e = EntryOf(t, self)) {
    e->Saver.ProgressAt = std::chrono::steady_clock::now();
    e->Saver.Bytes += bytes;
  }
}

void CutSavesUnderWay(pid_t except) {
  TSaverTable& t = Savers();
  std::lock_guard g(t.Lock);
  for (TSaverEntry& e : t.Savers)
    if (e.Saver.Thread != except) e.Cut = true;
}

namespace {

// Whether the calling thread's save was cut.
bool SaveCut() {
  TSaverTable& t = Savers();
  std::lock_guard g(t.Lock);
  const TSaverEntry* e = EntryOf(t, gettid());
  return e && e->Cut;
}

// The calling thread's save writes the temporary file name while this lives.
class TWritingTemporary {
 public:
  explicit TWritingTemporary(const std::string& name) { Set(name); }
  ~TWritingTemporary() { Set({}); }
  TWritingTemporary(const TWritingTemporary&) = delete;
  TWritingTemporary& operator=(const TWritingTemporary&) = delete;

 private:
  static void Set(const std::string& name) {
    TSaverTable& t = Savers();
    std::lock_guard g(t.Lock);
    if (TSaverEntry* e = EntryOf(t, gettid())) e->Saver.Temporary = name;
  }
};

}  // namespace

void RemoveTemporariesOfSavesUnderWay() {
  for (const TSaver& saver : SavesUnderWay())
    if (!saver.Temporary.empty()) ::unlink(saver.Temporary.c_str());
}

std::vector<TSaver> SavesUnderWay() {
  TSaverTable& t = Savers();
  std::lock_guard g(t.Lock);
  std::vector<TSaver> out;
  for (const TSaverEntry& e : t.Savers) out.push_back(e.Saver);
  return out;
}

bool WriteAllToFd(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

namespace {

// A replacement's text goes to its temporary file a piece at a time, each piece pushed to the
// disk while the next is written, so that the bytes that reached the file are seen as they come
// (NoteSaveProgress): a slow disk is a save that moves on, a disk that does not answer one that
// does not.
constexpr size_t kSavePiece = size_t(256) << 10;

struct TPushedText {
  int Fd;
  off_t Written = 0;  // bytes written to the file
  off_t Waited = 0;   // bytes the disk has taken, as far as the file system tells

  bool Write(const char* p, size_t n) {
    while (n > 0) {
      if (SaveCut()) {
        errno = ECANCELED;
        return false;
      }
      const size_t piece = std::min(n, kSavePiece);
      if (!WriteAllToFd(Fd, p, piece)) return false;
      // Where the file system has no such write-back (a network or user-space one), these do
      // nothing and the sync at the end takes it all.
      if (Written > Waited)
        ::sync_file_range(Fd, Waited, Written - Waited,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      Waited = Written;
      ::sync_file_range(Fd, Written, off_t(piece), SYNC_FILE_RANGE_WRITE);
      Written += off_t(piece);
      p += piece;
      n -= piece;
      NoteSaveProgress(piece);
    }
    return true;
  }
};

// A turn per name, so that a writer stalled in a sync on a slow share holds up only the writers
// of its own file. Entries live while someone holds or waits for the name.
class NameTurn {
 public:
  explicit NameTurn(const std::string& name) {
    {
      std::lock_guard guard(table_lock());
      auto& slot = table()[name];
      if (!slot.lock) slot.lock = std::make_unique<std::mutex>();
      ++slot.users;
      it_ = table().find(name);
    }
    it_->second.lock->lock();
  }
  ~NameTurn() {
    it_->second.lock->unlock();
    std::lock_guard guard(table_lock());
    if (--it_->second.users == 0) table().erase(it_);
  }
  NameTurn(const NameTurn&) = delete;
  NameTurn& operator=(const NameTurn&) = delete;

 private:
  struct Slot {
    std::unique_ptr<std::mutex> lock;
    int users = 0;
  };
  using Table = std::map<std::string, Slot>;
  static std::mutex& table_lock() {
    static std::mutex m;
    return m;
  }
  static Table& table() {
    static Table t;
    return t;
  }
  Table::iterator it_;
};

}  // namespace

int ReplaceFileAtomically(const std::string& name, std::string_view text, const char** failedStep,
                          const std::function<void(TCommitStage)>& hook, TFileAccess access) {
  auto fail = [&](const char* step, int err) {
    if (failedStep) *failedStep = step;
    return err ? err : EIO;
  };
  const std::string tmp = name + ".tmp";
  // Writers of one name in one process take turns: two threads replacing one name (the length
  // walks of two parts made of one file write its sections file) would share the temporary name,
  // one removing the other's half-written file and renaming it into place.
  NameTurn turn(name);
  const TSaveUnderWay saving(name);
  // A save cut at the close's end makes no new temporary file for the end to find.
  if (SaveCut()) return fail("cannot create the temporary file", ECANCELED);
  const TWritingTemporary writing(tmp);
  ::unlink(tmp.c_str());
  const mode_t mode = access == faDocument ? 0666 : 0600;  // less what the umask takes away
  // O_EXCL never opens an existing name, a link included; O_NOFOLLOW says so once more.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail("cannot create the temporary file", errno);
  // A link in the document's place lends it no mode: only a file replaced keeps its own.
  struct stat old {};
  if (access == faDocument && ::lstat(name.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    ::fchmod(fd, old.st_mode & 07777);
  size_t half = text.size() / 2;
  TPushedText pushed{fd};
  bool ok = pushed.Write(text.data(), half);
  if (ok && hook) hook(csTempPartlyWritten);
  ok = ok && pushed.Write(text.data() + half, text.size() - half) && ::fsync(fd) == 0;
  int err = errno;
  if (ok) NoteSaveProgress();
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail("cannot write the temporary file", err);
  }
  if (hook) hook(csTempWritten);
  if (::rename(tmp.c_str(), name.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return fail("cannot replace it", err);
  }
  NoteSaveProgress();
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

namespace {

std::string WithoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// mkdir -p where links to folders are followed: the user's own part of a path.
int MakeFoldersFollowing(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const size_t slash = dir.rfind('/');
  if (slash != std::string::npos && slash > 0)
    if (int e = MakeFoldersFollowing(dir.substr(0, slash), mode)) return e;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  const int err = errno;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;  // made meanwhile
  return err == EEXIST ? ENOTDIR : err;
}

}  // namespace

int MakeFoldersBelow(const std::string& Base, const std::string& Folder, unsigned mode) {
  const std::string dir = WithoutTrailingSlashes(Folder);
  if (dir.empty()) return ENOENT;
  const std::string base = WithoutTrailingSlashes(Base);
  const size_t start = base == "/" ? 1 : base.size() + 1;  // the first name below the base
  bool below =
      !base.empty() && dir.size() > start && dir.compare(0, base.size(), base) == 0 && dir[start - 1] == '/';
  // ".." would climb out of the base by its text; such a folder is not taken to lie below it.
  for (size_t at = dir.find("..", start); below && at != std::string::npos; at = dir.find("..", at + 2))
    below = !(dir[at - 1] == '/' && (at + 2 == dir.size() || dir[at + 2] == '/'));
  if (!below) return MakeFoldersFollowing(dir, mode);
  if (int e = MakeFoldersFollowing(base, mode)) return e;
  for (size_t pos = start; pos <= dir.size();) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    if (next > pos) {
      const std::string part = dir.substr(0, next);
      if (::mkdir(part.c_str(), mode) != 0) {
        if (errno != EEXIST) return errno;
        struct stat st {};
        if (::lstat(part.c_str(), &st) != 0) return errno;
        if (S_ISLNK(st.st_mode)) return ELOOP;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      }
    }
    pos = next + 1;
  }
  return 0;
}

}  // namespace zel
