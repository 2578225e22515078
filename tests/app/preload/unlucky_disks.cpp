// Preloaded into the player by a test: the file systems of an unlucky user, each set by the
// environment.
// - ZEL_TEST_DEAD_SHARE=FOLDER: a share that stops answering. Once the file FOLDER.dead exists,
//   every look at a path below FOLDER (stat, open, access) and every read of a file opened there
//   waits for good, as a call waits on a mount whose server is gone. A read that waits makes the
//   file FOLDER.read-held.
// - ZEL_TEST_SLOW_FOLDERS=A:B and ZEL_TEST_SLOW_RATE=BYTES: a slow home. The writes to files
//   opened below A or B take the time that bytes at BYTES a second take; with
//   ZEL_TEST_SLOW_FROM=FILE, only once the file FILE exists (a start that logs much, then a slow
//   close).
// - ZEL_TEST_HELD_WRITES=NAME: a disk that does not answer. A write to a file named NAME waits in
//   the kernel (the writing thread in state D, as on a hard network mount whose server is gone)
//   until the file ZEL_TEST_HELD_GATE exists or the player ended.
// Built without the sanitizers; it calls nothing of the player.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum TKind : unsigned char { kNone, kShare, kSlow, kHeld };
constexpr int kMaxFd = 1 << 16;
std::atomic<unsigned char> gKinds[kMaxFd];

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// The next definition of the function named, looked up once per place.
#define ZEL_REAL(type, name) static const auto real = Real<type>(name)

bool Exists(const char* path) {
  return syscall(SYS_faccessat, AT_FDCWD, path, F_OK) == 0;
}

void Nap(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  syscall(SYS_nanosleep, &t, nullptr);
}

bool Below(const char* path, const char* folder) {
  if (!path || !folder || !*folder) return false;
  const size_t n = std::strlen(folder);
  return std::strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == 0);
}

const char* Share() {
  static const char* share = std::getenv("ZEL_TEST_DEAD_SHARE");
  return share;
}

// Once the share is dead, waits for good, as a call on a mount whose server is gone waits: in
// one wait that nothing wakes, never running meanwhile. A read that waits says so in the file
// FOLDER.read-held.
void WhileDead(bool read) {
  char mark[4096];
  std::snprintf(mark, sizeof mark, "%s.dead", Share());
  if (!Exists(mark)) return;
  if (read) {
    char held[4096];
    std::snprintf(held, sizeof held, "%s.read-held", Share());
    const long fd = syscall(SYS_openat, AT_FDCWD, held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) syscall(SYS_close, fd);
  }
  for (;;) syscall(SYS_pause);
}

// Waits while the share is dead, when path lies on it.
void ShareWait(const char* path) {
  if (Below(path, Share())) WhileDead(false);
}

void FdShareWait(int fd) {
  if (fd >= 0 && fd < kMaxFd && gKinds[fd].load() == kShare) WhileDead(true);
}

bool SlowPath(const char* path) {
  static const char* folders = std::getenv("ZEL_TEST_SLOW_FOLDERS");
  if (!folders || !path) return false;
  for (const char* p = folders; *p;) {
    const char* end = std::strchr(p, ':');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    if (n > 0 && std::strncmp(path, p, n) == 0 && path[n] == '/') return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

bool HeldPath(const char* path) {
  static const char* name = std::getenv("ZEL_TEST_HELD_WRITES");
  if (!name || !*name || !path) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash ? slash + 1 : path, name) == 0;
}

void Note(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFd) return;
  gKinds[fd] = Below(path, Share()) ? kShare : HeldPath(path) ? kHeld : SlowPath(path) ? kSlow : kNone;
}

// The held write's child: it shares the writer's memory and stack-less state, so it makes raw
// system calls only, and ends once the gate is there or the player is gone.
struct THoldArgs {
  const char* gate;
  pid_t player;
};
int HoldUntilGate(void* p) {
  const auto* args = static_cast<const THoldArgs*>(p);
  while (!(args->gate && Exists(args->gate)) && syscall(SYS_getppid) == args->player) Nap(10);
  syscall(SYS_exit, 0);
  return 0;
}

// The writing thread waits in the kernel, uninterruptibly, as a vfork's parent does until its
// child ends.
void HeldWrite(int fd) {
  if (fd < 0 || fd >= kMaxFd || gKinds[fd].load() != kHeld) return;
  alignas(16) static char stack[64 * 1024];
  static std::atomic<bool> busy{false};
  while (busy.exchange(true)) Nap(10);
  THoldArgs args{std::getenv("ZEL_TEST_HELD_GATE"), getpid()};
  const int child = clone(HoldUntilGate, stack + sizeof stack, CLONE_VM | CLONE_VFORK, &args);
  if (child > 0) waitpid(child, nullptr, __WALL);
  busy = false;
}

void SlowWrite(int fd, size_t n) {
  if (fd < 0 || fd >= kMaxFd || gKinds[fd].load() != kSlow) return;
  static const char* from = std::getenv("ZEL_TEST_SLOW_FROM");
  if (from && *from && !Exists(from)) return;
  static const long rate =
      std::atol(std::getenv("ZEL_TEST_SLOW_RATE") ? std::getenv("ZEL_TEST_SLOW_RATE") : "0");
  if (rate > 0) Nap(long(n * 1000 / size_t(rate)));
}

int OpenMode(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, int) : 0;
}

}  // namespace

extern "C" {

#define ZEL_OPEN(name)                               \
  int name(const char* path, int flags, ...) {       \
    va_list ap;                                      \
    va_start(ap, flags);                             \
    const int mode = OpenMode(flags, ap);            \
    va_end(ap);                                      \
    ShareWait(path);                                 \
    ZEL_REAL(int (*)(const char*, int, ...), #name); \
    const int fd = real(path, flags, mode);          \
    Note(fd, path);                                  \
    return fd;                                       \
  }
ZEL_OPEN(open)
ZEL_OPEN(open64)

#define ZEL_OPENAT(name)                                  \
  int name(int dir, const char* path, int flags, ...) {   \
    va_list ap;                                           \
    va_start(ap, flags);                                  \
    const int mode = OpenMode(flags, ap);                 \
    va_end(ap);                                           \
    ShareWait(path);                                      \
    ZEL_REAL(int (*)(int, const char*, int, ...), #name); \
    const int fd = real(dir, path, flags, mode);          \
    Note(fd, path);                                       \
    return fd;                                            \
  }
ZEL_OPENAT(openat)
ZEL_OPENAT(openat64)

int __open_2(const char* path, int flags) {
  ShareWait(path);
  ZEL_REAL(int (*)(const char*, int), "__open_2");
  const int fd = real(path, flags);
  Note(fd, path);
  return fd;
}
int __open64_2(const char* path, int flags) {
  ShareWait(path);
  ZEL_REAL(int (*)(const char*, int), "__open64_2");
  const int fd = real(path, flags);
  Note(fd, path);
  return fd;
}

int close(int fd) {
  if (fd >= 0 && fd < kMaxFd) gKinds[fd] = kNone;
  ZEL_REAL(int (*)(int), "close");
  return real(fd);
}

#define ZEL_STAT(name, T)                      \
  int name(const char* path, T* st) {          \
    ShareWait(path);                           \
    ZEL_REAL(int (*)(const char*, T*), #name); \
    return real(path, st);                     \
  }
ZEL_STAT(stat, struct stat)
ZEL_STAT(stat64, struct stat64)
ZEL_STAT(lstat, struct stat)
ZEL_STAT(lstat64, struct stat64)

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  ShareWait(path);
  ZEL_REAL(int (*)(int, const char*, struct stat*, int), "fstatat");
  return real(dir, path, st, flags);
}
int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  ShareWait(path);
  ZEL_REAL(int (*)(int, const char*, struct stat64*, int), "fstatat64");
  return real(dir, path, st, flags);
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* st) {
  ShareWait(path);
  ZEL_REAL(int (*)(int, const char*, int, unsigned, struct statx*), "statx");
  return real(dir, path, flags, mask, st);
}
int access(const char* path, int mode) {
  ShareWait(path);
  ZEL_REAL(int (*)(const char*, int), "access");
  return real(path, mode);
}
int fstat(int fd, struct stat* st) {
  FdShareWait(fd);
  ZEL_REAL(int (*)(int, struct stat*), "fstat");
  return real(fd, st);
}
int fstat64(int fd, struct stat64* st) {
  FdShareWait(fd);
  ZEL_REAL(int (*)(int, struct stat64*), "fstat64");
  return real(fd, st);
}

ssize_t read(int fd, void* buf, size_t n) {
  FdShareWait(fd);
  ZEL_REAL(ssize_t(*)(int, void*, size_t), "read");
  return real(fd, buf, n);
}
ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  FdShareWait(fd);
  ZEL_REAL(ssize_t(*)(int, void*, size_t, off_t), "pread");
  return real(fd, buf, n, at);
}
ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  FdShareWait(fd);
  ZEL_REAL(ssize_t(*)(int, void*, size_t, off64_t), "pread64");
  return real(fd, buf, n, at);
}
ssize_t readv(int fd, const struct iovec* v, int count) {
  FdShareWait(fd);
  ZEL_REAL(ssize_t(*)(int, const struct iovec*, int), "readv");
  return real(fd, v, count);
}

ssize_t write(int fd, const void* buf, size_t n) {
  HeldWrite(fd);
  SlowWrite(fd, n);
  ZEL_REAL(ssize_t(*)(int, const void*, size_t), "write");
  return real(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  HeldWrite(fd);
  SlowWrite(fd, n);
  ZEL_REAL(ssize_t(*)(int, const void*, size_t, off_t), "pwrite");
  return real(fd, buf, n, at);
}
ssize_t writev(int fd, const struct iovec* v, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += v[i].iov_len;
  HeldWrite(fd);
  SlowWrite(fd, n);
  ZEL_REAL(ssize_t(*)(int, const struct iovec*, int), "writev");
  return real(fd, v, count);
}

}  // extern "C"
