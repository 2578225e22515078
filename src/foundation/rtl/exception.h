#pragma once
// The one exception family of the system. Every error raised by our code derives from
// EZelException and carries a plain English message. Include this header where an exception
// is caught by type or a class of the family is defined; a file that only raises (through Raise),
// asserts or names the family includes exception_fwd.h.

#include <stdexcept>
#include <string>

#include "foundation/rtl/exception_fwd.h"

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

// The errors of the runtime layer's streams, containers and files. They are declared here, not
// beside their classes, so that the runtime layer's headers need only exception_fwd.h and a
// change to this family rebuilds the files that raise or catch it, not the whole tree.
class EStreamError : public EZelException {
 public:
  using EZelException::EZelException;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// An index outside the items of a collection.
class EListError : public EZelException {
 public:
  using EZelException::EZelException;
};

// A property value given or expected where it does not fit (out of range, no such member,
// read-only property).
class EPropertyError : public EZelException {
 public:
  using EZelException::EZelException;
};

class EStringListError : public EZelException {
 public:
  using EZelException::EZelException;
};

class EMaskException : public EZelException {
 public:
  using EZelException::EZelException;
};

class EIniFileException : public EZelException {
 public:
  using EZelException::EZelException;
};

template <class E>
void Raise(const std::string& message) {
  throw E(message);
}

}  // namespace zel
