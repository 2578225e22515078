// Reads arbitrary bytes as a sections file. The media size is taken from the header so that the
// reader goes past its size check. A refused file must leave the map as it was; an accepted one
// must write a file that reads back to the same map, and its readers and seek mapping must run.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/monotonizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::TMonotonizer m;
  int64_t stored_size = 0;
  if (size >= 56) std::memcpy(&stored_size, data + 48, 8);
  m.set_file_size(stored_size);
  m.Add()->Setname("before");
  zel::TMemoryStream in(std::vector<uint8_t>(data, data + size));
  if (!m.LoadFromStream(in)) {
    if (m.Count() != 1 || m.First()->name() != "before") std::abort();
    return 0;
  }
  // Read back, what was written writes the same bytes again.
  zel::TMemoryStream out;
  if (!m.SaveToStream(out)) std::abort();
  zel::TMonotonizer again;
  again.set_file_size(stored_size);
  zel::TMemoryStream reread(out.Data());
  if (!again.LoadFromStream(reread) || again.Count() != m.Count()) std::abort();
  zel::TMemoryStream out2;
  if (!again.SaveToStream(out2) || out2.Data() != out.Data()) std::abort();
  volatile double sink = m.ts_duration() + m.total_ts_gaps();
  for (int i = 0; i < m.Count(); ++i) sink = sink + m.Items(i)->ts_offset() + double(m.Items(i)->pos_cur());
  if (std::isfinite(m.ts_duration())) sink = sink + m.Find_Section(false, m.ts_duration() / 2);
  (void)sink;
  return 0;
}
