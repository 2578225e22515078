#pragma once
// The sector layout of a DVD-Video folder when its files are written one after the other
// (VIDEO_TS.IFO, VIDEO_TS.VOB, VIDEO_TS.BUP, then per title set its IFO, menu VOB, title VOBs
// and BUP), counted in sectors from the first sector of VIDEO_TS.IFO. With it the IFO and BUP
// files can be rewritten to match the VOB files present, and a layer break can be chosen for a
// dual-layer image. Names are matched without case, so a lower-case copy works too.
//
// Damaged information files never raise out of CheckAndReallocate (it answers -1) nor out of
// GetLayerBreakCandidate (such a set is skipped).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dvd/ifo.h"
#include "streams/layer_break_finder.h"

namespace zel {

class TTitleSetReAllocator : public ILayerBreakFinder {
 public:
  // Index 0 is the video manager, n title set n.
  static constexpr int MAX_INDEX = 100;

  // aPath: the VIDEO_TS folder; Path keeps it with a trailing "/". Scans it with Update.
  explicit TTitleSetReAllocator(const std::string& aPath);
  ~TTitleSetReAllocator() override = default;

  // Measures the folder's files again.
  virtual void Update();
  // The set's information file loaded from the folder (VIDEO_TS.IFO for TsIndex <= 0); an
  // object without a good file when it is missing.
  virtual std::unique_ptr<TIfo> GetIFO(int TsIndex) const;

  const std::string& Path() const { return FPath; }
  // The last index measured: normally the first set missing, with an empty range.
  int TsCount() const { return FTsCount; }
  uint32_t Total_size_Sector() const { return FTotalSizeSector; }
  bool CheckBlockBoundary() const { return FCheckBlockBoundary; }
  void SetCheckBlockBoundary(bool v) { FCheckBlockBoundary = v; }

  // Index 0 .. TsCount, else ERangeError "Index of of bounds".
  int32_t FirstSectorOfVTS(int Index) const { return Entry(FFirstSectorOfVTS, Index); }
  int32_t LastSectorOfVTS(int Index) const { return Entry(FLastSectorOfVTS, Index); }
  // The last sector of the set's IFO, relative to the set's first sector.
  int32_t LastSectorOfVTSI(int Index) const { return Entry(FLastSectorOfVTSI, Index); }
  // Sectors of the set's menu VOB.
  int32_t VTSM_VOBS_Size(int Index) const { return Entry(FVTSM_VOBS_Size, Index); }

  // S receives the full names of the IFO, VOB and BUP files found, in layout order.
  void BuildDvdfileList(std::vector<std::string>& S) const { S = FFiles; }

  bool GetLayerBreakCandidate(int32_t MinLba, int32_t MaxLba, int32_t& ProposedVobuOfs) override;
  int32_t LayerBreakCell() const override { return FLayerBreakCell; }
  TDateTime LayerBreakTime() const override { return FLayerBreakTime; }

  // Rewrites every IFO and BUP pair whose sector fields differ from the layout, or whose BUP
  // differs from its IFO; answers the pairs rewritten, or -1 when a set failed.
  int CheckAndReallocate();

 private:
  using TSectors = std::array<int32_t, MAX_INDEX + 1>;
  int32_t Entry(const TSectors& a, int Index) const;
  // The folder's file of that name, matched without case; Path + Name when there is none.
  std::string InFolder(const std::string& Name) const;
  // Sectors of a file (0 when missing), listed when not empty.
  uint32_t MeasureAndList(const std::string& Name);
  // One IFO and BUP pair; true when it was rewritten.
  bool ReallocatePair(const std::string& IfoName, const std::string& BupName);

  std::string FPath;
  std::vector<std::string> FFiles;
  int FTsCount = 0;
  uint32_t FTotalSizeSector = 0;
  bool FCheckBlockBoundary = false;
  int32_t FLayerBreakCell = 0;
  TDateTime FLayerBreakTime = 0;
  TSectors FVTSM_VOBS_Size{}, FFirstSectorOfVTS{}, FLastSectorOfVTS{}, FLastSectorOfVTSI{};
};

// Registers the re-allocator as the layer-break finder of the image builder.
void RegisterTitleSetReAllocator();

}  // namespace zel
