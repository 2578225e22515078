// The gate every pread, close, stat and open of the test executable passes (see read_gate.h).
#include "read_gate.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>
#include <limits.h>
#include <stdio.h>

#include <cstdarg>

// Resolves the descriptor through its link under /proc/self/fd, so TouchFd can match a read or a
// close against the watched folder by path. readlink is not among the calls wrapped here, so
// looking the path up notes no touch of its own. A descriptor without a file path, such as a pipe,
// yields a text like "pipe:[123]", which lies under no folder.
std::string zel::test::TReadGate::FdPath(int fd) {
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure (-1) gives the empty string.
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// On failure the result is empty, and Touch then notes the relative path as it was given.
std::string zel::test::TReadGate::WorkingFolder() {
  char folder[PATH_MAX];
  return getcwd(folder, sizeof folder) ? std::string(folder) : std::string();
}

namespace {

zel::test::TReadGate& Gate() {
  return zel::test::TReadGate::Instance();
}

// Finds the next definition of name after this executable's own, normally the C library's. Calling
// the function by its plain name would come back into the wrapper and recurse without end. Each
// wrapper keeps the result in a local static, so the lookup is done once, on its first call, even
// when threads race to it.
template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Every read of the test's process passes the gate: the file streams read with pread, and close
// their descriptors with close. The program's own definitions are the ones its code and its
// libraries call.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  using TPread = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real = reinterpret_cast<TPread>(dlsym(RTLD_NEXT, "pread"));
  // Noted before Pass, which may block: a held read already shows among the touches.
  Gate().TouchFd("pread", fd);
  Gate().Pass(fd, offset);
  return real(fd, buf, count, offset);
}

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
  Gate().TouchFd("read", fd);
  return real(fd, buf, count);
}

extern "C" int close(int fd) {
  using TClose = int (*)(int);
  static const auto real = reinterpret_cast<TClose>(dlsym(RTLD_NEXT, "close"));
  // Both gate calls need the descriptor still open: the first reads its path, the second its
  // device and inode. After the real close the number names nothing, or a file another thread has
  // just opened.
  Gate().TouchFd("close", fd);
  Gate().PassClose(fd);
  return real(fd);
}

// The looks at a file (std::filesystem's among them) wait at the gate once they found it.
extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  using TStat = int (*)(const char*, struct stat*);
  static const auto real = reinterpret_cast<TStat>(dlsym(RTLD_NEXT, "stat"));
  Gate().Touch("stat", path);
  const int result = real(path, st);
  // The gate knows files by device and inode, which st holds after a successful call; a failed
  // stat has nothing to match and returns at once. TReadGate::Close calls stat itself, before it
  // takes FLock, since Look may lock that same mutex here.
  if (result == 0) zel::test::TReadGate::Instance().Look(*st);
  return result;
}

// The other looks are only noted: Qt looks with statx, std::filesystem's symlink looks with
// lstat, the listings open their folder with opendir, the C streams with fopen.
extern "C" int stat64(const char* __restrict path, struct stat64* __restrict st) noexcept {
  static const auto real = Real<int (*)(const char*, struct stat64*)>("stat64");
  // Noted under the same name as the plain variant, so a list of touches reads alike whichever one
  // the caller was built against.
  Gate().Touch("stat", path);
  return real(path, st);
}

extern "C" int lstat(const char* __restrict path, struct stat* __restrict st) noexcept {
  static const auto real = Real<int (*)(const char*, struct stat*)>("lstat");
  Gate().Touch("lstat", path);
  return real(path, st);
}

extern "C" int lstat64(const char* __restrict path, struct stat64* __restrict st) noexcept {
  static const auto real = Real<int (*)(const char*, struct stat64*)>("lstat64");
  Gate().Touch("lstat", path);
  return real(path, st);
}

extern "C" int fstatat(int dir, const char* __restrict path, struct stat* __restrict st, int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  // A relative path is resolved against dir. AT_FDCWD is negative, which Touch takes as the
  // working folder: "a.mkv" with /tmp current is noted as "/tmp/a.mkv".
  Gate().Touch("fstatat", path, dir);
  return real(dir, path, st, flags);
}

extern "C" int fstatat64(int dir, const char* __restrict path, struct stat64* __restrict st,
                         int flags) noexcept {
  static const auto real = Real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  Gate().Touch("fstatat", path, dir);
  return real(dir, path, st, flags);
}

extern "C" int statx(int dir, const char* __restrict path, int flags, unsigned int mask,
                     struct statx* __restrict st) noexcept {
  static const auto real = Real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  Gate().Touch("statx", path, dir);
  return real(dir, path, flags, mask, st);
}

extern "C" DIR* opendir(const char* path) {
  static const auto real = Real<DIR* (*)(const char*)>("opendir");
  Gate().Touch("opendir", path);
  return real(path);
}

extern "C" FILE* fopen(const char* __restrict path, const char* __restrict mode) {
  static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen");
  Gate().Touch("fopen", path);
  return real(path, mode);
}

extern "C" FILE* fopen64(const char* __restrict path, const char* __restrict mode) {
  static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen64");
  Gate().Touch("fopen", path);
  return real(path, mode);
}

namespace {

// Passes the descriptor of a finished open through the gate's look and hands it back unchanged.
// With looks held, the file is already open while its caller waits for the descriptor. A failed
// open (-1) skips fstat, so errno stays as the open left it.
int Opened(int fd) {
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0) zel::test::TReadGate::Instance().Look(st);
  return fd;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  using TOpen = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<TOpen>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  // The caller passes a mode just when a file may be created; reading the argument otherwise is
  // undefined. O_TMPFILE shares a bit with O_DIRECTORY, so the whole value is compared: a plain
  // O_DIRECTORY open must not count as one with a mode.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  Gate().Touch("open", path);
  // The touch comes first, so an open that fails or is held is noted too. Without a creating flag
  // the mode passed on is 0, which the real call ignores.
  return Opened(real(path, flags, mode));
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open64");
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  Gate().Touch("open", path);
  return Opened(real(path, flags, mode));
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  using TOpenAt = int (*)(int, const char*, int, ...);
  static const auto real = reinterpret_cast<TOpenAt>(dlsym(RTLD_NEXT, "openat"));
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  Gate().Touch("openat", path, dir == AT_FDCWD ? -1 : dir);
  return Opened(real(dir, path, flags, mode));
}
