#pragma once
// Reader of MPEG program-stream headers: skips pack headers, system headers, padding and the
// packets of streams it does not serve, and stops after the PES header of the next packet of
// private stream 1, audio streams 0 to 7 or video stream 0, with that packet's payload length
// and timestamps. Used to walk the packets of DVD subtitle files. Every length read from the
// input is bounded by the input; a stray byte is passed over byte by byte.
//
// Threads: one reader per I/O context, on the thread that owns it.

#include <cstdint>

#include "ffmpeg/ffmpeg_headers.h"

namespace zel {

class TStream;

struct TPesHeader {
  uint32_t startcode = 0;        // the last start code read (0x000001xx)
  int32_t payload_size = 0;      // bytes of the PES packet left after its header
  int64_t pts = AV_NOPTS_VALUE;  // 90 kHz units
  int64_t dts = AV_NOPTS_VALUE;  // 90 kHz units
};

// Result of read_pes_header for an MPEG-1 PES packet: not supported; header.payload_size then
// holds the bytes of the packet still to skip.
constexpr int PES_UNSUPPORTED = -1;

// The 33-bit timestamp of five bytes in the marker-bit layout, as a non-negative value.
int64_t pts33_from_bytes(const uint8_t b[5]);
// Reads five bytes and decodes them; AV_NOPTS_VALUE at the end of the input.
int64_t read_pts33(AVIOContext* pb);

// The bytes consumed up to the end of the next served PES header (at least 9), 0 when the input
// ended first, PES_UNSUPPORTED for an MPEG-1 packet of a served stream.
int read_pes_header(TPesHeader& header, AVIOContext* pb);
// The same over one of the system's streams.
int read_pes_header(TPesHeader& header, TStream& stream);

}  // namespace zel
