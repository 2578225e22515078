// The gate every pread and close of the test executable passes (see read_gate.h).
#include "read_gate.h"

#include <dlfcn.h>
#include <unistd.h>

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
