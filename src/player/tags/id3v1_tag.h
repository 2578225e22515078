#pragma once
// ID3v1 tags (with ID3v1.1 track numbers and the "TAG+" extension) at the end of a file.

#include "player/tags/base_tag_collection.h"

namespace zel {

class TID3V1Tag : public TBaseTagCollection {
 public:
  explicit TID3V1Tag(TTaggedMedia* parent);
  static TTagClass Class();
  // Reads the block from the end of the stream; restores the stream's position.
  bool parse(TStream& S) override;
};

// The genre name of an ID3v1 genre number 0 to 147; "" outside.
const char* ID3V1GenreName(int index);

}  // namespace zel
