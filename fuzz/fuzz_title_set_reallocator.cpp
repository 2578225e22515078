// Puts arbitrary bytes as VTS_01_0.IFO (and, by the first byte, as its BUP and as the video
// manager) in a small folder with a short title VOB, then asks for a layer break, re-allocates
// the folder and asks again. Damaged files must never raise out of either call (an escaping
// exception or a sanitizer report is a fault); the answers themselves are free.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "dvd/title_set_reallocator.h"
#include "temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace zel;
  if (Size < 1) return 0;
  const uint8_t mode = Data[0];
  const uint8_t* ifo = Data + 1;
  const size_t n = Size - 1;
  const TTempFolder& folder = FuzzFolder();
  folder.Empty();
  folder.Write(folder.File("VTS_01_0.IFO"), ifo, n);
  if (mode & 1) folder.Write(folder.File("VTS_01_0.BUP"), ifo, n);
  if (mode & 2) folder.Write(folder.File("VTS_01_0.BUP"), ifo, n / 2);
  if (mode & 4) folder.Write(folder.File("VIDEO_TS.IFO"), ifo, n);
  if (mode & 8) folder.Write(folder.File("VTS_01_0.VOB"), ifo, n);
  static const std::vector<uint8_t> vob(64 * 2048, 0);
  folder.Write(folder.File("VTS_01_1.VOB"), vob.data(), vob.size());

  TTitleSetReAllocator r(folder.Path());
  r.SetCheckBlockBoundary(mode & 16);
  int32_t sector = 0;
  r.GetLayerBreakCandidate(0, 0x7FFFFFFF, sector);
  const int count = r.CheckAndReallocate();
  if (count < -1) std::abort();
  r.Update();
  r.GetLayerBreakCandidate(static_cast<int32_t>(mode) << 2, 1 << 20, sector);
  return 0;
}
