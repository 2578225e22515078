#pragma once
// The tags of one media file and the registry of tag block classes.
//
// The registry is filled once by the start-up sequence (RegisterId3TagClasses) and read-only
// afterwards. A media lives as long as its playlist item; parse only appends, so a caller that
// parses again clears first.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player/tags/base_tag_collection.h"

namespace zel {

// Appends cls unless it is there; answers its previous index, or -1 when it was added.
int RegisterTagClass(TTagClass cls);
// The registered classes in registration order.
std::vector<TTagClass> TagClasses();

class TTaggedMedia {
 public:
  TTaggedMedia() = default;
  ~TTaggedMedia() { Clear(); }
  TTaggedMedia(const TTaggedMedia&) = delete;
  TTaggedMedia& operator=(const TTaggedMedia&) = delete;

  void Clear() { Flist.Clear(); }
  // Offers the stream to every registered class in order; a class that finds its block adds
  // it. Answers the number of blocks that parsed. Never raises for the file's content: damage
  // ends only its own block's reading and stays as that block's fault.
  int parse(TStream& S);
  // As parse on the file, opened for reading. Raises EFileError when it cannot be opened.
  int parse_file(const std::string& fn);

  int Add(std::shared_ptr<TBaseTagCollection> aTag) { return Flist.Add(std::move(aTag)); }
  int Count() const { return Flist.Count(); }
  std::shared_ptr<TBaseTagCollection> GetTags(int index) const { return Flist.Get(index); }
  // Every frame of every block, blocks in list order, as a snapshot.
  std::unique_ptr<ITagFrameEnumerator> GetEnumerator() const;
  // The first frame of any block, in block order, whose match(aName) is true.
  bool find(std::string_view aName, std::shared_ptr<ITagFrame>& IFrame) const;
  // The faults of the blocks (TBaseTagCollection::fault), in block order.
  std::vector<std::shared_ptr<const std::exception>> faults() const;
  // Sum of the block sizes, and of those at the start of the file (where the payload begins).
  int64_t tag_size() const;
  int64_t payload_start() const;

 private:
  TLockedList<TBaseTagCollection> Flist;
};

}  // namespace zel
