#include "foundation/rtl/exception.h"

namespace zel {

EAssertionFailed::EAssertionFailed(const std::string& message, const char* file, int line)
    : EZelException(message + " (" + file + ", line " + std::to_string(line) + ")") {}

void RaiseAssertion(const std::string& message, const char* file, int line) {
  throw EAssertionFailed(message, file, line);
}

}  // namespace zel
