#pragma once
// The exception family by name only, with the assertion macros: what a header needs to declare
// functions that raise, or to assert in inline code, without the class definitions of
// exception.h (which every file that raises or catches by type includes itself).

#include <exception>
#include <string>

namespace zel {

class EZelException;
class EAssertionFailed;
class EConvertError;
class EInvalidCast;
class EFileError;
class EInOutError;
class ERangeError;
class EStreamError;
class EReadError;
class EWriteError;
class EListError;
class EPropertyError;
class EStringListError;
class EMaskException;
class EIniFileException;

[[noreturn]] void RaiseAssertion(const std::string& message, const char* file, int line);

// The system's text for an errno value, for messages. Any thread.
std::string ErrnoText(int err);

// The class name of an exception's dynamic type, without its namespace ("EReadError"), for
// log records and notes that name what was raised.
std::string ExceptionClassName(const std::exception& e);

}  // namespace zel

// A switch over an enumeration that met a value without a branch.
#define ZEL_WRONG_CASE() ::zel::RaiseAssertion("Wrong case value", __FILE__, __LINE__)
// An invariant of our own code; never used for checking outside input.
#define ZEL_ASSERT(cond, message)                                      \
  do {                                                                 \
    if (!(cond)) ::zel::RaiseAssertion((message), __FILE__, __LINE__); \
  } while (0)
