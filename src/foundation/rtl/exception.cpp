#include "foundation/rtl/exception.h"

#include <cstring>

namespace zel {

EAssertionFailed::EAssertionFailed(const std::string& message, const char* file, int line)
    : EZelException(message + " (" + file + ", line " + std::to_string(line) + ")") {}

void RaiseAssertion(const std::string& message, const char* file, int line) {
  throw EAssertionFailed(message, file, line);
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  return std::string(::strerror_r(err, buf, sizeof buf));
}

}  // namespace zel
