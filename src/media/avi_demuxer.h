#pragma once
// The own AVI demultiplexer: reads the RIFF chunk tree, declares the streams, builds one index of
// every packet from the OpenDML indexes, the "idx1" index or, failing both, a scan of the "movi"
// list (index entries outside the file are repaired or dropped), times each stream, merges the
// indexes into one list ordered by time and serves packets from it. Files cut short play what is
// whole and carry the "truncated" metadata. Interleaved DV files are left to FFmpeg's demultiplexer:
// the probe answers 0 for them.
//
// Threads: one instance serves one input on the thread that reads it.

#include <cstdint>

#include "ffmpeg/components.h"

namespace zel {

// Probe score of the first bytes of a file: 100 for an AVI file we read, 0 otherwise (DV too).
int AviProbe(const AVProbeData* p);

// The input format record "AVI".
const TZelInputFormat& AviDemuxerRecord();

}  // namespace zel
