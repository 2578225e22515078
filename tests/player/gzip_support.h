#pragma once
// Gzip data for the network tests, made by zlib's own deflate.
#include <zlib.h>

#include <string>

namespace zel {

inline std::string Gzip(const std::string& data) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const bool whole = deflate(&zs, Z_FINISH) == Z_STREAM_END;
  out.resize(whole ? zs.total_out : 0);
  deflateEnd(&zs);
  return out;
}

}  // namespace zel
