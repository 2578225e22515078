#pragma once
// One tag block of a media file (an ID3v1 block at the end, an ID3v2 block at the start...).

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rtl/stream.h"
#include "player/tags/base_tag_frame.h"
#include "player/tags/locked_list.h"

namespace zel {

class TTaggedMedia;
class TBaseTagCollection;

// A block class as the registry holds it: its name, where it sits, how to find it and how to
// make a block of it.
struct TTagClassInfo {
  const char* tag_class;  // the format name, e.g. "ID3 V2.3"
  bool at_end;            // the block sits at the end of a file
  // 0 when no block of this class is present; otherwise a number the format defines. Leaves
  // the stream's position where it found it.
  int64_t (*probe)(TStream& S);
  std::shared_ptr<TBaseTagCollection> (*create)(TTaggedMedia* parent);
};
using TTagClass = const TTagClassInfo*;

// An enumerator over a snapshot of frames, taken when it is made.
class TTagFrameEnum : public ITagFrameEnumerator {
 public:
  explicit TTagFrameEnum(std::vector<std::shared_ptr<TBaseTagFrame>> frames) : FList(std::move(frames)) {}
  std::shared_ptr<ITagFrame> GetCurrent() const override;
  bool MoveNext() override;
  void Reset() override { FIndex = -1; }

 private:
  std::vector<std::shared_ptr<TBaseTagFrame>> FList;
  int FIndex = -1;
};

class TBaseTagCollection : public ITagCollection {
 public:
  TBaseTagCollection(TTaggedMedia* parent, TTagClass cls) : Fparent(parent), Fclass(cls) {}
  ~TBaseTagCollection() override { Clear(); }
  TBaseTagCollection(const TBaseTagCollection&) = delete;
  TBaseTagCollection& operator=(const TBaseTagCollection&) = delete;

  std::string tag_class() const override { return Fclass->tag_class; }
  bool at_end() const { return Fclass->at_end; }
  std::unique_ptr<ITagFrameEnumerator> GetEnumerator() const override;
  bool find(std::string_view aName, std::shared_ptr<ITagFrame>& IFrame) const override;

  virtual void Clear() { Flist.Clear(); }
  // Fills the block from the stream. A damaged frame ends the frame loop and keeps the frames
  // read before it, and leaves its fault; only a block of another format answers false.
  virtual bool parse(TStream& S) = 0;
  // The first damage parse met (a size past the bytes that exist, a frame that does not
  // inflate), as the exception a reader that stopped there would raise; null for a sound block.
  // Set by parse, before the block is handed out.
  std::shared_ptr<const std::exception> fault() const { return Ffault; }

  int Add(std::shared_ptr<TBaseTagFrame> aFrame) { return Flist.Add(std::move(aFrame)); }
  int Count() const { return Flist.Count(); }
  std::shared_ptr<TBaseTagFrame> getframe(int index) const { return Flist.Get(index); }
  std::vector<std::shared_ptr<TBaseTagFrame>> frames() const { return Flist.Snapshot(); }
  int64_t start() const { return Fstart; }  // bytes from the start of the file
  int64_t size() const { return Fsize; }    // bytes
  TTaggedMedia* parent() const { return Fparent; }

 protected:
  TTaggedMedia* Fparent;  // borrowed: the media that holds the block
  TTagClass Fclass;
  int64_t Fstart = 0;
  int64_t Fsize = 0;
  TLockedList<TBaseTagFrame> Flist;
  std::shared_ptr<const std::exception> Ffault;

  // Keeps the first fault of a parse.
  template <typename E>
  void SetFault(const std::string& message) {
    if (!Ffault) Ffault = std::make_shared<E>(message);
  }
};

}  // namespace zel
