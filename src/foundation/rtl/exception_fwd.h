#pragma once
// The exception family by name only, with the assertion macros and Raise: what a file needs to
// raise, to assert, or to declare functions that raise, without the class definitions of
// exception.h (which a file that catches by type includes itself). Raising through Raise keeps
// a file that only raises off the list of files a change to the family rebuilds.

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

// Throws E(message). Defined in exception.h and instantiated once for each class raised this
// way: in exception.cpp for the classes above, beside its definition for a subsystem's class.
template <class E>
[[noreturn]] void Raise(const std::string& message);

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
