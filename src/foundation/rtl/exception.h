#pragma once
// The one exception family of the system. Every error raised by our code derives from
// EZelException and carries a plain English message.

#include <stdexcept>
#include <string>

namespace zel {

class EZelException : public std::runtime_error {
 public:
  explicit EZelException(const std::string& message) : std::runtime_error(message) {}
};

// A fault the code does not handle ("Wrong case value", broken invariants); the message
// ends with the source file and line.
class EAssertionFailed : public EZelException {
 public:
  EAssertionFailed(const std::string& message, const char* file, int line);
};

class EConvertError : public EZelException {
 public:
  using EZelException::EZelException;
};

// A value that has no meaning where it is used (an unknown code asked for its text).
class EInvalidCast : public EZelException {
 public:
  using EZelException::EZelException;
};

class EFileError : public EZelException {
 public:
  using EZelException::EZelException;
};

// A failed read or write of a file that was open.
class EInOutError : public EZelException {
 public:
  using EZelException::EZelException;
};

// An index outside the entries of an array property.
class ERangeError : public EZelException {
 public:
  using EZelException::EZelException;
};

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
