/*
 * Measures a DVD-Video folder into sector tables per title set and uses them to choose a layer
 * break; it also rewrites IFO and BUP pairs. Update fills the tables and the file list in one pass
 * over the names in layout order, and the constructor runs it, so the accessors are usable at
 * once. GetLayerBreakCandidate adds sectors within a set's VOBs to positions from those tables.
 * CheckAndReallocate does not use the tables: it looks up each pair in the folder and hands it to
 * ReallocatePair.
 */
#include "dvd/title_set_reallocator.h"

#include "foundation/file_utils.h"
#include "foundation/rtl/exception_fwd.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/log_base.h"
#include "foundation/various_utils.h"
#include "platform/posix/resolve_in_folder.h"

namespace zel {

namespace {
// The set number is padded to two digits: 3, 1 and "VOB" give "VTS_03_1.VOB". Part 0 names the
// information files and the menu VOB.
std::string VtsName(int n, int Part, const char* Ext) {
  return Format("VTS_%.2d_%d.%s", {n, Part, Ext});
}
}  // namespace

TTitleSetReAllocator::TTitleSetReAllocator(const std::string& aPath) : FPath(aPath) {
  // InFolder joins folder and name by plain concatenation, so the path must end in a slash.
  if (!FPath.empty() && FPath.back() != '/') FPath += '/';
  // Named with its class because virtual dispatch does not reach a derived override while this
  // constructor runs.
  TTitleSetReAllocator::Update();
}

int32_t TTitleSetReAllocator::Entry(const TSectors& a, int Index) const {
  // The limit is the last index measured, not the array's size: entries above it only hold the
  // zeros Update filled in.
  if (Index < 0 || Index > FTsCount) Raise<ERangeError>("Index of of bounds");
  return a[static_cast<size_t>(Index)];
}

std::string TTitleSetReAllocator::InFolder(const std::string& Name) const {
  std::string f = ResolveInFolder(FPath, Name);
  return f.empty() ? FPath + Name : f;
}

// The division drops a partial last sector, so 5000 bytes count as 2 sectors of 2048.
uint32_t TTitleSetReAllocator::MeasureAndList(const std::string& Name) {
  const std::string f = ResolveInFolder(FPath, Name);
  if (f.empty()) return 0;
  const int64_t size = LongFileSize(f);
  if (size > 0) FFiles.push_back(f);
  return static_cast<uint32_t>(size / DVD_SECTOR_SIZE);
}

// The calls to MeasureAndList must stay in layout order, because each one also appends its file to
// FFiles.
void TTitleSetReAllocator::Update() {
  FFiles.clear();
  FTotalSizeSector = 0;
  FVTSM_VOBS_Size.fill(0);
  FFirstSectorOfVTS.fill(0);
  FLastSectorOfVTS.fill(0);
  FLastSectorOfVTSI.fill(0);
  // The BUP is counted as large as its IFO, which it copies.
  uint32_t i = MeasureAndList("VIDEO_TS.IFO");
  uint32_t v = MeasureAndList("VIDEO_TS.VOB");
  MeasureAndList("VIDEO_TS.BUP");
  FTotalSizeSector += 2 * i + v;
  // A count becomes a last index: an IFO of 10 sectors ends at 9, and a missing one gives -1. With
  // a VOB of 100 sectors the manager ends at 2 * 10 + 100 - 1 = 119, so title set 1 starts at 120.
  FLastSectorOfVTSI[0] = static_cast<int32_t>(i) - 1;
  FLastSectorOfVTS[0] = static_cast<int32_t>(2 * i + v) - 1;
  FVTSM_VOBS_Size[0] = static_cast<int32_t>(v);
  FTsCount = 0;
  do {
    const int n = ++FTsCount;
    i = MeasureAndList(VtsName(n, 0, "IFO"));
    v = MeasureAndList(VtsName(n, 0, "VOB"));
    // Stored before v grows: from here on v also gathers the title VOBs, while this table must
    // hold the menu VOB alone.
    FVTSM_VOBS_Size[n] = static_cast<int32_t>(v);
    // Parts are counted up to the first number missing, at most 9; a part after a gap is not
    // measured.
    for (int p = 1; p < 10 && !ResolveInFolder(FPath, VtsName(n, p, "VOB")).empty(); ++p)
      v += MeasureAndList(VtsName(n, p, "VOB"));
    FTotalSizeSector += 2 * i + v;
    MeasureAndList(VtsName(n, 0, "BUP"));
    // For a missing set i and v are 0, so its last sector is one below its first: the range is
    // empty.
    FFirstSectorOfVTS[n] = FLastSectorOfVTS[n - 1] + 1;
    FLastSectorOfVTSI[n] = static_cast<int32_t>(i) - 1;
    FLastSectorOfVTS[n] = FFirstSectorOfVTS[n] + static_cast<int32_t>(2 * i + v) - 1;
  } while ((i != 0 || v != 0) && FTsCount < 99);
}

std::unique_ptr<TIfo> TTitleSetReAllocator::GetIFO(int TsIndex) const {
  auto ifo = std::make_unique<TIfo>();
  ifo->LoadFromFile(InFolder(TsIndex <= 0 ? std::string("VIDEO_TS.IFO") : VtsName(TsIndex, 0, "IFO")));
  return ifo;
}

// Sets are tried in layout order and the first that yields a break ends the search. Within a set
// the smallest weight wins, which favours a break between short VOBUs; the time and cell of the
// winner stay in the object for LayerBreakTime and LayerBreakCell.
bool TTitleSetReAllocator::GetLayerBreakCandidate(int32_t MinLba, int32_t MaxLba, int32_t& ProposedVobuOfs) {
  const uint32_t lo = static_cast<uint32_t>(MinLba), hi = static_cast<uint32_t>(MaxLba);
  int64_t best = 0;
  uint32_t bestSector = 0;
  int found = 0;
  for (int t = 1; t < FTsCount; ++t) {
    // Every set that shares a sector with [MinLba, MaxLba) is searched, not only those that
    // hold a bound: a set wholly inside the range holds candidates too.
    const uint32_t first = static_cast<uint32_t>(FFirstSectorOfVTS[t]),
                   last = static_cast<uint32_t>(FLastSectorOfVTS[t]);
    // MaxLba itself is outside the range, so a set that starts there is passed over.
    if (first > last || first >= hi || last < lo) continue;
    try {
      const std::unique_ptr<TIfo> ifo = GetIFO(t);
      // A missing or refused file has no tables to search.
      if (!ifo->GoodIFO() || !ifo->VTS()) continue;
      // First sector of the set's title VOBs. A set at 120 with an IFO of 10 sectors (last index
      // 9) and a menu of 20 gives 120 + 9 + 1 + 20 = 150.
      const uint32_t base =
          first + static_cast<uint32_t>(FLastSectorOfVTSI[t]) + 1 + static_cast<uint32_t>(FVTSM_VOBS_Size[t]);
      const TCell_Address_Table& cells = ifo->VTS_C_ADT_Table();
      const TVOBU_Address_Map& map = ifo->VTS_VOBU_ADMAP_Table();
      const TTime_Map& times = ifo->VTS_TMAPTI_Table();
      const int count = map.Empty() ? 0 : map.Count();
      const auto candidate = [&](uint32_t c) {
        return c >= lo && c < hi && (!FCheckBlockBoundary || c % 16 == 0);
      };
      // The VOBU before sector index j and the VOBU at j.
      const auto weight = [&](int j, int64_t FirstBefore) {
        // With VOBUs starting at 100, 130 and 170, the middle one weighs 30 + 40 = 70. The first
        // takes FirstBefore for its missing neighbour, the last adds 0.
        const int64_t s = map.VOBUStartingSectorWithinVob(j);
        const int64_t before = j > 0 ? s - map.VOBUStartingSectorWithinVob(j - 1) : FirstBefore;
        return before + (j < count - 1 ? int64_t{map.VOBUStartingSectorWithinVob(j + 1)} - s : 0);
      };
      const auto take = [&](int64_t w, uint32_t Within, uint32_t c, int32_t Cell) {
        // Counted even when the weight loses, since a count of 0 is what opens the search over
        // plain VOBUs below.
        ++found;
        if (best != 0 && w >= best) return;
        FLayerBreakTime = times.Empty() ? 0 : times.TimeAtSector(static_cast<int32_t>(Within));
        FLayerBreakCell = Cell;
        best = w;
        bestSector = c;
      };
      if (!cells.Empty() && count > 0) {
        const int64_t n = cells.NumberOfCells();
        for (int64_t k = 0; k < n; ++k) {
          const uint32_t within = cells.StartingSectorWithinVOB(static_cast<int>(k));
          const uint32_t c = base + within;
          if (!candidate(c)) continue;
          // A cell that does not start a VOBU has no neighbours to weigh: it is no break.
          const int j = map.IndexOf(within);
          if (j < 0) continue;
          take(weight(j, map.VOBUStartingSectorWithinVob(j)), within, c, static_cast<int32_t>(k + 1));
        }
      }
      // Only when no cell start qualifies may a break fall on a VOBU inside a cell; the cell is
      // then reported as 0, while real cells count from 1.
      if (found == 0) {
        for (int j = 0; j < count; ++j) {
          const uint32_t within = map.VOBUStartingSectorWithinVob(j);
          const uint32_t c = base + within;
          if (candidate(c)) take(weight(j, 0), within, c, 0);
        }
      }
    } catch (const std::exception& e) {
      AddLogFormatted(LK_ERROR, "Layer break: title set %d skipped: %s", {t, e.what()});
      continue;
    }
    if (found > 0 && bestSector > 0) {
      ProposedVobuOfs = static_cast<int32_t>(bestSector);
      return true;
    }
  }
  return false;
}

// The BUP stands in when the IFO cannot be used; with both unusable nothing is written. Both files
// are saved from the one loaded object, so they end up alike even when only their contents
// differed and no sector field changed.
bool TTitleSetReAllocator::ReallocatePair(const std::string& IfoName, const std::string& BupName) {
  TIfo ifo;
  ifo.LoadFromFile(IfoName);
  if (!ifo.GoodIFO()) {
    ifo.LoadFromFile(BupName);
    if (!ifo.GoodIFO()) return false;
  }
  if (ifo.ReallocateVTS()) {
    ifo.SaveToFile(IfoName);
    ifo.SaveToFile(BupName);
    return true;
  }
  if (CompareFiles(IfoName, BupName) != 0) {
    ifo.SaveToFile(BupName);
    ifo.SaveToFile(IfoName);
    return true;
  }
  return false;
}

// A missing VIDEO_TS.IFO is passed over, but the first missing title set ends the walk. A failing
// set does not stop the later ones; it only turns the answer into -1, even if other pairs were
// rewritten.
int TTitleSetReAllocator::CheckAndReallocate() {
  int count = 0;
  bool failed = false;
  // A BUP missing beside a lower-case IFO is written in lower case too.
  const auto bupOf = [](const std::string& Ifo) {
    const std::string ext = Ifo.size() >= 4 ? Ifo.substr(Ifo.size() - 4) : std::string();
    return Ifo.substr(0, Ifo.size() - ext.size()) + (ext == ".ifo" ? ".bup" : ".BUP");
  };
  for (int n = 0; n < 100; ++n) {
    const std::string name = n == 0 ? std::string("VIDEO_TS.IFO") : VtsName(n, 0, "IFO");
    const std::string ifo = ResolveInFolder(FPath, name);
    if (ifo.empty()) {
      if (n == 0) continue;
      break;
    }
    const std::string bupName = n == 0 ? std::string("VIDEO_TS.BUP") : VtsName(n, 0, "BUP");
    std::string bup = ResolveInFolder(FPath, bupName);
    if (bup.empty()) bup = bupOf(ifo);
    try {
      if (ReallocatePair(ifo, bup)) ++count;
    } catch (const std::exception& e) {
      failed = true;
      AddLogFormatted(LK_ERROR, "Re-allocation of \"%s\" failed: %s", {ifo, e.what()});
    }
  }
  return failed ? -1 : count;
}

void RegisterTitleSetReAllocator() {
  // The maker scans the folder as soon as it is called, through the constructor.
  RegisterLayerBreakFinderMaker([](const std::string& Path) -> std::unique_ptr<ILayerBreakFinder> {
    return std::make_unique<TTitleSetReAllocator>(Path);
  });
}

}  // namespace zel
