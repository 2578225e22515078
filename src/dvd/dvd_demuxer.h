#pragma once
// The own input format "DVD": plays one DVD title across its cells. It opens either a title of
// the title model handed over as the option object "dvd_playlist" (the player's way), or a
// plain VTS_nn_0.IFO / .BUP / .VOB file or a disc image (then chain 1, angle 1 of the set).
// The title set's VOB files are read as one stream; each cell is walked VOBU by VOBU, each
// navigation pack telling the VOBU's extent, cell and start time, and every video, audio and
// sub-picture PES packet is taken with its timestamps moved onto the title's own continuous
// time line. Video, AC-3, DTS and MPEG audio leave as whole frames, cut by the parser the
// component registry finds for the codec (each frame with the times of the PES it starts in);
// LPCM and sub-pictures leave as read. Seeking maps a time to a cell and, inside it, to a VOBU
// by proportion.
//
// The pack parsers below work on one 2048-byte sector in memory and bound every length they
// read: a payload that does not fit its pack is skipped, never read past.
//
// Threads: one instance serves one input on the thread that reads it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/components.h"
#include "ffmpeg/options.h"

namespace zel {

class TVscDvdVtst;
class TPGC_Table;
class TVOBU_Address_Map;

constexpr int kDvdSectorSize = 2048;

// The "dvd_playlist" option object: the title to play, shared with whoever made it.
class TDvdPlaylistOption : public IFFObject {
 public:
  explicit TDvdPlaylistOption(std::shared_ptr<TVscDvdVtst> title) : Title(std::move(title)) {}
  std::string ClassName() const override { return "TVscDvdVtst"; }
  std::shared_ptr<TVscDvdVtst> Title;
};

// What a navigation pack says about its VOBU. Zero fields were not read.
struct TDvdNavPack {
  uint32_t start_presentation_time = 0;  // 90 kHz
  uint32_t end_presentation_time = 0;    // 90 kHz
  uint32_t cell_elapsed_time = 0;        // frames
  uint8_t fps = 0;                       // 25 or 30; 0 without a PCI
  uint32_t vobu_end = 0;                 // sectors after the navigation pack's
  uint16_t vob_id = 0;
  uint8_t cell_id = 0;
  bool has_dsi = false;
  bool complete() const { return fps && vob_id && cell_id && has_dsi; }
};

// The PES packet a pack carries.
struct TDvdPes {
  uint32_t start_code = 0;       // 0x1BD, 0x1C0..0x1C7, 0x1E0
  int payload_offset = 0;        // bytes from the sector's start
  int payload_size = 0;          // bytes
  int64_t pts = INT64_MIN;       // 90 kHz; INT64_MIN without one
  int64_t dts = INT64_MIN;
};

// Time code of 4 bytes (BCD hours, minutes, seconds, then the rate flags and BCD frames).
uint32_t DvdTimeCodeToFrames(const uint8_t b[4], uint8_t& fps);
// The PCI and DSI of a sector; false when the sector holds neither.
bool ParseDvdNavPack(const uint8_t* sector, int size, TDvdNavPack& nav);
// The served PES packet of a sector (private stream 1, MPEG audio 0 to 7, video); false when
// the sector has none, or only a broken one (MPEG-1 header, payload past the pack).
bool ParseDvdPes(const uint8_t* sector, int size, TDvdPes& pes);

// The engine has a class of this name too: this one lives in its own namespace, so the two
// never share a symbol (their inline destructors would otherwise be merged by the linker), and
// nothing brings it into zel, so a source may include both headers.
namespace dvd_title {

// One cell to play.
struct TPlaybackEntry {
  int64_t start_time = 0;       // frames at the nominal rate, from the title's start
  uint32_t playback_time = 0;   // frames
  uint16_t vob_id = 0;
  uint8_t cell_id = 0;
  uint32_t first_sector = 0;    // first VOBU start, from the start of the title VOBs
  uint32_t last_sector = 0;     // last VOBU end
  std::vector<uint32_t> vobu_sectors;  // VOBU starts inside the cell, in map order

  int64_t end_time() const { return start_time + playback_time; }
  // Appends the map's VOBU starts that fall in the cell; the count.
  int add_vobus(const TVOBU_Address_Map& vobu_map);
  // The VOBU at time t (frames into the cell), taking VOBUs as evenly spread; the first
  // sector for a cell without VOBUs.
  uint32_t GetStartSectorOfVobuAt(int64_t target_time) const;
};

}  // namespace dvd_title

struct TPlaybackList {
  uint8_t used_angle = 0;  // 0: the first angle met
  int64_t total_time = 0;  // frames
  std::vector<dvd_title::TPlaybackEntry> cells;

  // The first cell with 0 <= ts - start_time <= playback_time (or up to the next cell's start,
  // through a still time), and the VOBU there.
  bool find(int64_t ts, int& cell_num, uint32_t& start_sector) const;
};

// From a title's cells: each cell once, still times counted at rate frames per second.
void BuildPlaybackList(const TVscDvdVtst& title, const TVOBU_Address_Map* vobu_map, double rate,
                       TPlaybackList& list);
// From a chain, walking cell links and keeping one angle; ends within twice the cell count of
// steps whatever the links say.
void BuildPlaybackList(TPGC_Table& pgc, const TVOBU_Address_Map* vobu_map, TPlaybackList& list);

// The information file of a plain name ("zelutf:" and "utf8:" cut): a VOB's set IFO (or BUP),
// an IFO or BUP itself; "" for other names and missing files.
std::string DvdIfoNameOf(const std::string& name);

int DvdProbe(const AVProbeData* p);
// The input format record "DVD"; start-up queues it with the disc demultiplexers.
const TZelInputFormat& DvdDemuxerRecord();

}  // namespace zel
