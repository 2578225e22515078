#pragma once
// Lays out and writes the file-system structures of a disc image, or of a new session of a
// disc, from an image tree: ISO 9660 with Joliet and UDF 1.02 to 2.01 side by side, or a UDF
// 2.50 / 2.60 volume with a metadata partition and its mirror. Files chosen by the tree's cache
// rule are copied into the same output; the places of the others are left in the tree for a
// disc writer. A dual-layer DVD-Video tree gets a layer break from the registered finder.
// TImageTree::BuildStructures is the entry point; one thread at a time per tree.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rtl/stream.h"
#include "streams/image_tree.h"

namespace zel {

class TImageBuilder {
 public:
  explicit TImageBuilder(TImageTree& Tree);
  // False when the build failed or was aborted; raises on a write error or a broken invariant.
  bool Build(TStream& Output);

 private:
  class TOutput;
  bool BuildIsoUdf(TOutput& Out);
  // The steps of BuildIsoUdf: places of every structure (returns the sector of the descriptor
  // set's terminator), then the structures, then the cached files and the trailing anchors.
  uint32_t LayOutIsoUdf();
  uint32_t PlaceIsoUdfFolders(TDirEntry& Root, uint32_t n);
  void WriteIsoUdfStructures(TOutput& Out, uint32_t Terminator);
  void WriteUdfVolumeStructures(TOutput& Out);
  bool WriteDataAndTrailer(TOutput& Out);
  bool BuildUdf250(TOutput& Out);
  void SetVolumeIdentity(bool CopyPrevious);
  void NameRecords(TDirEntry& Dir);
  uint32_t PlaceIsoDirs(TDirEntry& Dir, bool Joliet, uint32_t n);
  uint32_t PlacePathTables(bool Joliet, uint32_t n);
  uint32_t PlaceUdf(TDirEntry& Dir, uint32_t n);
  uint32_t PlaceFiles(TDirEntry& Dir, uint32_t n, bool Trial);
  uint32_t UdfDirectorySize(const TDirEntry& Dir) const;
  uint32_t FindLayerBreak(uint32_t n);
  void CheckDvdLayout();
  void Warn(const std::string& Text);

  void WriteIsoDescriptor(TOutput& Out, bool Joliet);
  void WritePathTables(TOutput& Out, bool Joliet);
  void WriteIsoDirs(TOutput& Out, TDirEntry& Dir, bool Joliet);
  // Shift: what the output's sector lacks to the entries' places (the mirror's copy).
  void WriteUdfFileSystem(TOutput& Out, TDirEntry& Dir, int64_t Shift);
  void WriteUdfVolumeSequence(TOutput& Out, uint32_t At);
  bool WriteCachedFiles(TOutput& Out, TDirEntry& Dir);

  TImageTree& T;
  TVolumeParameters& V;
  uint32_t FStart = 0;  // the session's first sector
  TDateTime FNowUtc = 0;
  int32_t FBiais = 0;  // minutes
  std::string FApplicationId;
  std::vector<TDirEntry*> FIsoPathOrder, FJolietPathOrder;
};

}  // namespace zel
