#pragma once
// Base of the navigation files kept in collections of a structure (clip information,
// playlists): a collection item with the byte-buffer reader and writer.

#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"

namespace zel {

class THDCItemHexFileReader : public TCollectionItem {
  ZEL_PERSISTENT(THDCItemHexFileReader, TCollectionItem)

  THDCItemHexFileReader() = default;
  // The last file read or written.
  const THexFileBuffer& Buffer() const { return FHex; }

 protected:
  THexFileBuffer FHex;
};

}  // namespace zel
