#pragma once
// The own VobSub demultiplexer: a text index ".idx" (subidx.h) and its ".sub" file of DVD
// sub-picture units in 2048-byte program-stream packs. Declares one DVD subtitle stream per
// index stream with entries and serves each sub-picture as one whole unit, gathered from the
// PES packets of private stream 1 from the pack the index points at. Packets without a start,
// units announcing fewer than 2 bytes and sizes past the data present are dropped.
//
// Threads: one instance serves one input on the thread that reads it.

#include <cstdint>
#include <string>

#include "ffmpeg/components.h"

namespace zel {

// The index file belonging to a name: "x.sub" gives "x.idx", "x.idx" itself, found without
// regard to case; "" for another extension or when the file does not exist.
std::string SubidxIndexFileName(const std::string& file_name);

// 100 when the index file of the probed name exists and its header parses, else 0.
int SubidxProbe(const AVProbeData* p);

// The input format record "SUBIDX".
const TZelInputFormat& SubidxDemuxerRecord();

}  // namespace zel
