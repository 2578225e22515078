/*
 * Composes the texts that describe errors and instantiates Raise for the listed classes, which
 * lets files that see only its declaration link.
 */
#include "foundation/rtl/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace zel {

EAssertionFailed::EAssertionFailed(const std::string& message, const char* file, int line)
    : EZelException(message + " (" + file + ", line " + std::to_string(line) + ")") {}

void RaiseAssertion(const std::string& message, const char* file, int line) {
  throw EAssertionFailed(message, file, line);
}

// A class raised from a file without exception.h needs such an instantiation, or the link fails
// with an undefined symbol.
template void Raise<EZelException>(const std::string&);
template void Raise<EConvertError>(const std::string&);
template void Raise<EInvalidCast>(const std::string&);
template void Raise<EFileError>(const std::string&);
template void Raise<EInOutError>(const std::string&);
template void Raise<ERangeError>(const std::string&);
template void Raise<EStreamError>(const std::string&);
template void Raise<EReadError>(const std::string&);
template void Raise<EWriteError>(const std::string&);
template void Raise<EListError>(const std::string&);
template void Raise<EPropertyError>(const std::string&);
template void Raise<EStringListError>(const std::string&);
template void Raise<EMaskException>(const std::string&);
template void Raise<EIniFileException>(const std::string&);

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  return std::string(::strerror_r(err, buf, sizeof buf));
}

std::string ExceptionClassName(const std::exception& e) {
  // Through a reference to a polymorphic class typeid gives the dynamic type, not std::exception.
  const char* mangled = typeid(e).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // The demangler allocates its result with malloc, so it is freed here, after name has copied it;
  // on failure it is null, which free accepts.
  std::free(demangled);
  const size_t colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

}  // namespace zel
