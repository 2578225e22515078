#pragma once
// What the disc-image builder asks of the DVD side when it lays out a dual-layer DVD-Video
// image: a sector where the second layer may start. The DVD subsystem implements it and
// registers its maker here, so this layer never links the DVD code; without a registered
// maker no layer break is proposed. Any thread may make a finder; each finder is used by one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/rtl/date_time.h"

namespace zel {

class ILayerBreakFinder {
 public:
  virtual ~ILayerBreakFinder() = default;
  // Sectors are counted from the first sector of VIDEO_TS.IFO. True with the chosen sector in
  // ProposedVobuOfs (MinLba <= sector < MaxLba); false leaves it unchanged. Only reads files.
  virtual bool GetLayerBreakCandidate(int32_t MinLba, int32_t MaxLba, int32_t& ProposedVobuOfs) = 0;
  // 1-based cell of the last choice, 0 when it fell on a VOBU start that begins no cell.
  virtual int32_t LayerBreakCell() const = 0;
  // The playback time of the last choice (days).
  virtual TDateTime LayerBreakTime() const = 0;
};

// Makes a finder on a VIDEO_TS folder (the folder of VIDEO_TS.VOB or VTS_01_1.VOB).
using TLayerBreakFinderMaker = std::function<std::unique_ptr<ILayerBreakFinder>(const std::string& Path)>;

// Sets the maker (an empty one removes it).
void RegisterLayerBreakFinderMaker(TLayerBreakFinderMaker Maker);
// A finder from the registered maker; nullptr when none is registered.
std::unique_ptr<ILayerBreakFinder> CreateLayerBreakFinder(const std::string& Path);

}  // namespace zel
