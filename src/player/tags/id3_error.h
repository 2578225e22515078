#pragma once
// The faults a damaged ID3v2 tag leaves (TBaseTagCollection::fault), besides EReadError for a
// tag or frame whose size runs past the bytes that exist.

#include "foundation/rtl/exception.h"

namespace zel {

// A compressed frame whose zlib stream is damaged before it yields anything.
class EDecompressionError : public EZelException {
 public:
  using EZelException::EZelException;
};
// A frame header that breaks the rules of its version.
class EID3Error : public EZelException {
 public:
  using EZelException::EZelException;
};

}  // namespace zel
