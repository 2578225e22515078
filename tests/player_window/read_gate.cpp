// The gate every pread, close, stat and open of the test executable passes (see read_gate.h).
#include "read_gate.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

// Every read of the test's process passes the gate: the file streams read with pread, and close
// their descriptors with close. The program's own definitions are the ones its code and its
// libraries call.
extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  using TPread = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real = reinterpret_cast<TPread>(dlsym(RTLD_NEXT, "pread"));
  zel::test::TReadGate::Instance().Pass(fd, offset);
  return real(fd, buf, count, offset);
}

extern "C" int close(int fd) {
  using TClose = int (*)(int);
  static const auto real = reinterpret_cast<TClose>(dlsym(RTLD_NEXT, "close"));
  zel::test::TReadGate::Instance().PassClose(fd);
  return real(fd);
}

// The looks at a file (std::filesystem's among them) wait at the gate once they found it.
extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
  using TStat = int (*)(const char*, struct stat*);
  static const auto real = reinterpret_cast<TStat>(dlsym(RTLD_NEXT, "stat"));
  const int result = real(path, st);
  if (result == 0) zel::test::TReadGate::Instance().Look(*st);
  return result;
}

namespace {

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
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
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
  return Opened(real(dir, path, flags, mode));
}
