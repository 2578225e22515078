#pragma once
// The VobSub index (".idx"): its global settings, then streams with the time stamps and the
// positions of their sub-pictures in the ".sub" file. The text is 8-bit; the readers work on a
// cursor into it and its end, and report failure by their result with the cursor on the
// character that failed. Every number is bounded (32-bit fields, times below 100 hours).
//
// Threads: the records and lists belong to one thread at a time; nothing here locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel {

// The global settings of an index.
struct Tsubidx_header {
  int32_t size_width = 0;  // "size": the frame the sub-pictures belong to
  int32_t size_height = 0;
  int32_t org_x = 0;  // "org"
  int32_t org_y = 0;
  int32_t scale_x = 0;  // "scale", percent
  int32_t scale_y = 0;
  int32_t alpha = 0;  // "alpha", percent
  bool smooth = false;
  int32_t fade_in = 0;  // "fadein/out", milliseconds
  int32_t fade_out = 0;
  bool align_on = false;
  uint8_t align_position = 0;  // horizontal (left, centre, right) + 3 x vertical (top, centre, bottom)
  int32_t time_offset = 0;     // milliseconds
  bool forced_subs = false;
  bool palette_present = false;  // all 16 colours were read
  uint32_t palette[16] = {};     // 0xRRGGBB
  bool custom_colors = false;
  uint32_t tridx = 0;
  uint32_t colors[4] = {};  // 0xRRGGBB
  int32_t langidx = 0;
};

// One stream of the index. The demultiplexer derives its own stream type from it.
class Tsubidx_stream {
 public:
  virtual ~Tsubidx_stream() = default;
  int32_t index = -1;
  int64_t delay = 0;  // milliseconds, added to the stream's time stamps
  std::string id;     // language code
  std::string alt;    // alternative name
  int32_t entry_count = 0;
};

// Makes the streams of a list; the default makes plain Tsubidx_stream objects.
using Tsubidx_StreamClass = std::function<std::unique_ptr<Tsubidx_stream>()>;

class tsubidx_streamlist {
 public:
  explicit tsubidx_streamlist(Tsubidx_StreamClass stream_class = {});
  Tsubidx_stream* add();  // a new stream of the list's class, appended
  // The first stream whose index equals stream_index.
  bool find(int32_t stream_index, Tsubidx_stream*& S) const;
  int count() const { return static_cast<int>(FItems.size()); }
  Tsubidx_stream* operator[](int i) const { return FItems[static_cast<size_t>(i)].get(); }
  void clear() { FItems.clear(); }

 private:
  Tsubidx_StreamClass FStreamClass;
  std::vector<std::unique_ptr<Tsubidx_stream>> FItems;  // owned
};

struct Tsubidx_entry {
  int64_t timestamp = 0;     // milliseconds, the stream's delay included
  uint32_t filepos = 0;      // bytes: the first pack of the sub-picture in the ".sub" file
  int32_t stream_index = 0;  // the stream's index
};
static_assert(sizeof(Tsubidx_entry) == 16);

// Orders entries by time stamp, then by file position.
bool tsubidx_entry_comparer(const Tsubidx_entry& a, const Tsubidx_entry& b);

class Tsubidx_entrylist {
 public:
  std::vector<Tsubidx_entry> items;
  int32_t cur_entry_index = -1;

  int count() const { return static_cast<int>(items.size()); }
  void sort();  // by tsubidx_entry_comparer, stable
  // index = the first entry whose time stamp is not below timestamp (the count when none);
  // true when an entry has exactly that time stamp. The list must be sorted.
  bool find(int64_t timestamp, int& index) const;
  // Makes the current entry the last one strictly before timestamp (-1 when none); as above.
  bool find(int64_t timestamp);
  // Advances the current entry when it is not the last; true when it advanced.
  bool next();
  // The current entry; the current index must be valid.
  const Tsubidx_entry& cur_entry() const { return items[static_cast<size_t>(cur_entry_index)]; }
};

// Reads the global settings up to the first stream key, which the cursor is left on.
bool parse_idx_header(Tsubidx_header& header, const char*& cursor, const char* end);
// Reads the streams and their entries up to the end of the text.
bool parse_idx_streams(const char*& cursor, const char* end, Tsubidx_entrylist& entries,
                       tsubidx_streamlist& streams);

}  // namespace zel
