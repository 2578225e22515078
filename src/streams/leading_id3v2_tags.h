#pragma once
// The ID3v2 tags a file begins with, one after another. FFmpeg reads them all at every open of
// a file, whatever its format, and its reading of a tag takes time that grows with the square
// of the tag's frames, with no read of the file between frames that an interrupt could stop.
// The walk here steps over the frames by their headers alone, as FFmpeg's reader does, so that
// the open can hand FFmpeg the file past tags that hold too many.
//
// Threads: any; the stream is the caller's.

#include <cstdint>
#include <functional>

#include "foundation/rtl/stream.h"

namespace zel {

// The most frames the system reads of a file's ID3v2 tags: the tag reader stops there, and
// FFmpeg is handed the file past tags that hold more.
constexpr int kMaxTagFrames = 4096;

// The largest frame of a file's ID3v2 tags FFmpeg is handed: it reads a frame whole (an
// attached picture into memory, every time the file opens) and inflates a compressed one to
// the size the frame declares. Tags with a larger one are kept from it.
constexpr int64_t kMaxTagFrameBytes = 32 << 20;

struct TLeadingID3v2Tags {
  int64_t End = 0;   // bytes: where the last tag of the run ends, at most the stream's size (0: none)
  int64_t Tags = 0;  // tags in the run
  int Frames = 0;    // frames counted; the count stops at kMaxTagFrames + 1
  // Bytes of the largest of the frames counted, as FFmpeg would hold it: its size, or for a
  // compressed frame the size it declares inflated.
  int64_t LargestFrame = 0;
  // More frames than the tag reader reads.
  bool TooManyFrames() const { return Frames > kMaxTagFrames; }
  // A frame larger than FFmpeg is handed.
  bool TooLargeFrame() const { return LargestFrame > kMaxTagFrameBytes; }
};

// Walks the ID3v2 tags that begin the stream, from byte 0, as FFmpeg's reader steps over them:
// a tag follows where the one before ends (its header's synch-safe 28-bit size, and its footer);
// in a tag, frames of version 2.2 (6-byte headers, 24-bit sizes), 2.3 (10-byte headers, plain
// 32-bit sizes) and 2.4 (synch-safe sizes, or plain ones where only those land on the next
// header) are stepped over within the tag's size. A frame of no size is stepped over uncounted
// (padding). A frame's flags are read as FFmpeg reads them in both versions (those of version
// 2.4): a compressed frame declares its inflated size in its data length field, a plain number
// to FFmpeg. The frames of a tag end where FFmpeg's reader ends them: at an ID that begins with
// a zero byte, a size past the tag, a header cut by the stream's end; a tag of a version or
// layout FFmpeg does not read gives none. A header that is no tag's ends the run. Every step
// stays within the stream and moves forward. Leaves the stream's position at 0. Once stopped
// answers true (an open dropped, a close), the walk reads no more: the stream ends there.
TLeadingID3v2Tags WalkLeadingID3v2Tags(TStream& S, const std::function<bool()>& stopped = {});

}  // namespace zel
