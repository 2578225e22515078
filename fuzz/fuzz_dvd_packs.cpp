// Arbitrary bytes as DVD VOB sectors: each sector through the navigation-pack and PES parsers
// of the DVD input format, the whole through the VOB pack scanner. Parsed payloads must lie in
// their sector, timestamps in 33 bits, scanner lines be distinct.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dvd/dvd_demuxer.h"
#include "dvd/vob_pack_scanner.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/string_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int navLimit = data[0] & 7, sectors = data[1];
  std::vector<uint8_t> bytes(data + 2, data + size);
  for (size_t at = 0; at < bytes.size(); at += 2048) {
    uint8_t sector[2048] = {};
    const size_t n = std::min<size_t>(2048, bytes.size() - at);
    std::copy(bytes.begin() + long(at), bytes.begin() + long(at + n), sector);
    zel::TDvdNavPack nav;
    if (zel::ParseDvdNavPack(sector, int(n), nav) && nav.fps != 0 && nav.fps != 25 && nav.fps != 30) std::abort();
    zel::TDvdPes pes;
    if (zel::ParseDvdPes(sector, int(n), pes)) {
      if (pes.payload_offset < 9 || pes.payload_size < 0 || pes.payload_offset + pes.payload_size > int(n)) std::abort();
      if (pes.pts != INT64_MIN && (pes.pts < 0 || pes.pts >= (int64_t{1} << 33))) std::abort();
      if (pes.dts != INT64_MIN && (pes.dts < 0 || pes.dts >= (int64_t{1} << 33))) std::abort();
    }
  }
  zel::TMemoryStream stream(bytes);
  stream.Seek(data[1] * 13, zel::TSeekOrigin::soBeginning);
  zel::TStringList lines;
  const int count = zel::scan_vob_packs(stream, lines, navLimit, sectors);
  if (count < -1 || (count == -1 && lines.Count() != 0)) std::abort();
  std::set<std::string> ids;
  for (int i = 0; i < lines.Count(); ++i)
    if (!ids.insert(lines.Values(lines.Names(i))).second) std::abort();
  return 0;
}
