#pragma once
// Base of the navigation files a structure holds once (index, movie objects): a persistent
// object with the byte-buffer reader and writer.

#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/persistent.h"

namespace zel {

class THDPersisHexFileReader : public TPersistent {
  ZEL_PERSISTENT(THDPersisHexFileReader, TPersistent)

  THDPersisHexFileReader() = default;
  // The last file read or written.
  const THexFileBuffer& Buffer() const { return FHex; }

 protected:
  THexFileBuffer FHex;
};

}  // namespace zel
