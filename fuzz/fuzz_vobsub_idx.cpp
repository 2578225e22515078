// Reads arbitrary text as a VobSub index: the global settings, then the streams and entries.
// The cursor must stay inside the text, every entry must belong to a stream that counted it,
// and the entry list must search consistently once sorted.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "subtitles/subidx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* cursor = begin;
  zel::Tsubidx_header header;
  zel::parse_idx_header(header, cursor, end);
  if (cursor < begin || cursor > end) std::abort();
  zel::Tsubidx_entrylist entries;
  zel::tsubidx_streamlist streams;
  zel::parse_idx_streams(cursor, end, entries, streams);
  if (cursor < begin || cursor > end) std::abort();

  int counted = 0;
  for (int i = 0; i < streams.count(); ++i) counted += streams[i]->entry_count;
  if (counted != entries.count()) std::abort();
  // Times are below 100 hours plus a delay of the same bound.
  constexpr int64_t kLimit = int64_t{2} * 100 * 3600 * 1000;
  for (const zel::Tsubidx_entry& e : entries.items)
    if (e.timestamp <= -kLimit || e.timestamp >= kLimit) std::abort();

  entries.sort();
  for (int i = 0; i < entries.count(); ++i) {
    const int64_t ts = entries.items[static_cast<size_t>(i)].timestamp;
    int index = -1;
    if (!entries.find(ts, index) || index > i || entries.items[static_cast<size_t>(index)].timestamp != ts)
      std::abort();
    entries.find(ts);
    if (entries.cur_entry_index != index - 1) std::abort();
  }
  return 0;
}
