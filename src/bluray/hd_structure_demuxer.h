#pragma once
// The own "AVCHD/BDMV" demultiplexer: plays a Blu-ray or AVCHD title as one transport stream.
// The title's play items are joined into one file cluster (one member per item, so a clip used
// twice is read twice) and each item is read only from the entry point at or before its in time
// to the first entry point at or after its out time. Streams come from the play items' stream
// number tables (a playlist) or from one clip's program information; PES packets are assembled
// here and stamped on the title's own time line (the clip times unwrapped, then moved by the
// item's offset). Seeks go through the clip's entry-point map.
//
// What to open: the structure travels as the object of the "hd_object" option line; a line
// "MPLS=name" picks one of its playlists, "CLPI=name" one clip; without either every playlist
// plays in a row. Without an object the input's path (an index, playlist, clip-information,
// stream or ISO image file) is opened as a structure of its own.
//
// Threads: one instance serves one input on the thread that reads it.

#include <cstdint>
#include <memory>
#include <string>

#include "ffmpeg/components.h"
#include "ffmpeg/options.h"

namespace zel {

class THdStructure;

constexpr const char* kHdObjectOption = "hd_object";

// The structure a title plays from, as the object of the "hd_object" option line. The
// demultiplexer keeps the structure while it is open and adds the clips it reads to it.
class THdStructureObject : public IFFObject {
 public:
  explicit THdStructureObject(std::shared_ptr<THdStructure> structure) : Structure(std::move(structure)) {}
  // "TBDMV" or "TAVCHD".
  std::string ClassName() const override;
  std::shared_ptr<THdStructure> Structure;
};

// Finds the transport packet size (188, 192 or 204) of the bytes and where the first sync byte
// lies within a packet: the size whose best slot holds strictly more sync patterns than the
// best slot of either other size. False when buf holds fewer than 1021 bytes or the best counts tie.
bool ProbeTsPacketSize(const uint8_t* buf, int size, int& packetSize, int& phase);

// 100 for a file of a Blu-ray or AVCHD structure: an index, movie-object, playlist or
// clip-information file by its extension and header, a stream file whose clip information
// exists, an ISO image holding an index; else 0.
int HdsProbe(const AVProbeData* p);

// The input format record "AVCHD/BDMV".
const TZelInputFormat& HdStructureDemuxerRecord();

}  // namespace zel
