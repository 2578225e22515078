// Loads arbitrary bytes as a DVD information file, then walks every table, program chain and
// cell that the load attached, up to the counts the file gives. A load never raises; a walk
// within the counts never reads outside the file (an escaping exception or a sanitizer report
// is a fault). The same bytes are then loaded again into the used object.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dvd/ifo.h"

namespace {

using namespace zel;

// Volatile, so the compiler must carry out the stores and cannot drop the reads whose sums end
// here.
volatile uint64_t gSink;

// A time's bits, whatever its value: a converted negative or huge time would be undefined
// behaviour of this harness, not of the code it walks.
uint64_t Bits(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Reads a whole chain into one sum. The values themselves are not judged; the point is that each
// read stays inside the file. The sum is unsigned, so wrapping round is harmless.
void WalkChain(TPGC_Table& p) {
  if (p.Empty()) return;
  uint64_t s = p.PlaybackTime() + p.PUOPs() + p.NextPGCN() + p.PreviousPGCN() + p.GroupPGCN();
  s += Bits(p.PlaybackTimeAsTime()) + p.PlaybackTimeAsText().size();
  // The next three loops have fixed lengths, 8, 32 and 16, whatever the file says; programs and
  // cells after them follow the file's counts.
  for (int i = 0; i < 8; ++i) s += p.AscStreamAvailable(i) + p.AscSubStreamNumber(i);
  for (int i = 0; i < 32; ++i) s += p.SscStreamAvailable(i) + p.SscStreamNumberForPanScan(i);
  for (int i = 0; i < 16; ++i) s += p.CLUTAsRGB(i) + p.CLUTAsTBGRA(i);
  for (int i = 0; i < p.NumberOfPrograms(); ++i) s += p.PmEntryCellNumber(i);
  for (int i = 0; i < p.NumberOfCells(); ++i) {
    s += p.CpiCellType(i) + p.CpiRestricted(i) + p.CpiCellStillTime(i) + p.CpiCellCommandNumber(i);
    s += p.CpiFirstVOBUStartSector(i) + p.CpiFirstILVUEndSector(i) + p.CpiLastVOBUStartSector(i);
    s += static_cast<uint64_t>(p.CellPlaybackTimeAsAVTimeStamp(i)) + p.CpiCellPlaybackTime(i);
    // Looks up a cell by a sector number taken from the file, so the search must cope with any
    // value.
    s += static_cast<uint64_t>(p.CellIndexOfSector(p.CpiLastVOBUEndSector(i)));
    // A zero offset means the chain has no such table, so there is nothing to read. The command
    // table below is guarded the same way.
    if (p.OffsetToCellPositionInfoTable() != 0) s += p.CpoVobID(i) + p.CpoCellID(i);
  }
  // Asks for one index past the last cell: with 3 cells, numbered 0 to 2, it passes 3. With no
  // cells it passes 0.
  s += static_cast<uint64_t>(p.CellStartTimeAsAvTimeStamp(p.NumberOfCells()));
  if (p.OffsetToCommand() != 0) {
    for (int i = 0; i < p.CtNumberOfPreCommands(); ++i) s += p.CtPreCommands(i);
    for (int i = 0; i < p.CtNumberOfPostCommands(); ++i) s += p.CtPostCommands(i);
    for (int i = 0; i < p.CtNumberOfCellCommands(); ++i) s += p.CtCellCommands(i);
  }
  gSink = s;
}

void WalkMenus(TMenu_Program_Chain_Table& m) {
  if (m.Empty()) return;
  // Numbers the menus across all language units. With units of 3 and 2 menus, the first menu of
  // the second unit is 3, and the final 5 must equal the length of the flat chain list.
  int listed = 0;
  for (int lu = 0; lu < m.NumberOfLanguageUnits(); ++lu) {
    gSink = m.LanguageCode(lu).size() + m.MenuExistence(lu) + m.EndAddressOfThisLU(lu);
    for (int i = 0; i < m.NumberOfMenus(lu); ++i, ++listed) {
      gSink = m.VTSM_PGC_Category(lu, i) + m.VTSM_PGC_Parental_ID_mask(lu, i);
      if (m.VMGM_PGC(lu, i) != m.PGC_Tables(listed)) std::abort();
    }
  }
  if (listed != m.PGC_Tables_Count()) std::abort();
  // Pointers to one offset share one chain: each chain is walked once.
  std::unordered_set<const TPGC_Table*> walked;
  // The insert reports false for a chain already seen. Without this, a file with many entries
  // pointing to one long chain would multiply the work.
  for (int i = 0; i < m.PGC_Tables_Count(); ++i)
    if (walked.insert(m.PGC_Tables(i)).second) WalkChain(*m.PGC_Tables(i));
}

void WalkAttributes(const TIFOVideoAttributes& a) {
  if (a.Empty()) return;
  uint64_t s = a.Width() + a.Height() + a.ResolutionAsString().size() + a.AspectRatioAsString().size();
  for (int i = 0; i < a.NumberOfAudioStreams(); ++i)
    s += a.AudioLanguage(i).size() + a.AudioChannelcount(i) + a.AudioCodingModeAsText(i).size() +
         a.AudioCodeExtensionAsText(i).size() + a.ACH4SoundEffectBexists(i);
  for (int i = 0; i < a.NumberOfsubpicStreams(); ++i)
    s += a.SubLanguage(i).size() + a.SubCodeExtensionAsText(i).size();
  gSink = s;
}

// The index runs in 64 bits and is narrowed only for the accessors, which are handed an int.
void WalkCells(const TCell_Address_Table& t) {
  if (t.Empty()) return;
  for (int64_t i = 0; i < t.NumberOfCells(); ++i)
    gSink = t.VOBIdn(static_cast<int>(i)) + t.CellIdn(static_cast<int>(i)) +
            t.StartingSectorWithinVOB(static_cast<int>(i)) + t.EndingSectorWithinVOB(static_cast<int>(i));
}

void WalkVobus(const TVOBU_Address_Map& m) {
  for (int i = 0; i < m.Count(); ++i) gSink = m.VOBUStartingSectorWithinVob(i);
  // The map's own first sector must be found in it; any index that is not negative will do.
  if (m.Count() > 0 && m.IndexOf(m.VOBUStartingSectorWithinVob(0)) < 0) std::abort();
}

// Visits the tables of every kind, whichever kind of file was loaded. Tables that are empty or
// count no entries are passed over.
void Walk(TIfo& ifo) {
  // A shorter table cannot hold the header, so it is not asked for.
  if (ifo.TableSize() >= 12) gSink = ifo.Header().size();
  WalkAttributes(ifo.VMG_VOBS_Attributes());
  WalkAttributes(ifo.VTS_VOBS_Attributes());
  WalkChain(ifo.FP_PGC_Table());
  TVMG_PTT_SRPT_Table& titles = ifo.VMG_PTT_SRPT();
  if (!titles.Empty())
    for (int i = 0; i < titles.NumberOfTitles(); ++i)
      gSink = titles.NumberOfChapters(i) + titles.VideoTitleSetNumber(i) + titles.TitleSetStartingSector(i);
  WalkMenus(ifo.VMGM_PGCI_UT_Table());
  TVMG_PTL_MAIT_Table& ptl = ifo.VMG_PTL_MAIT_Table();
  // Title sets run from 0 up to and including the count, levels from 1 to 8. Two countries and 3
  // title sets make 2 * 4 * 8 = 64 reads.
  if (!ptl.Empty())
    for (int c = 0; c < ptl.NumberOfCountries(); ++c)
      for (int v = 0; v <= ptl.NumberOfTitleSets(); ++v)
        for (int level = 1; level <= 8; ++level) gSink = ptl.ParentalMask(c, v, level);
  // Index 767 is the last byte of a 768-byte copy, so a shorter copy shows up as a read out of
  // bounds.
  TVMG_VTS_ATRT_Table& atrt = ifo.VMG_VTS_ATRT_Table();
  if (!atrt.Empty())
    for (int i = 0; i < atrt.NumberOfTitleSets(); ++i)
      gSink = atrt.VTS_CAT(i) + atrt.VTS_ATRT_EndAddress(i) + atrt.CopyOfVTSAttributes(i)[767];
  WalkCells(ifo.VMGM_C_ADT_Table());
  WalkVobus(ifo.VMGM_VOBU_ADMAP_Table());
  TVTS_PTT_SRPT_Table& ptt = ifo.VTS_PTT_SRPT();
  for (int k = 0; k < ptt.NumberOfParts(); ++k) gSink = ptt.PGCN(k) + ptt.PGN(k);
  TTitle_Program_Chain_Table& pgci = ifo.VTS_PGCI_Table();
  if (!pgci.Empty()) {
    // The chains attached must be as many as the file's count says, as the loop dereferences one
    // for each index.
    if (pgci.Count() != pgci.NumberOfProgramChains()) std::abort();
    for (int i = 0; i < pgci.Count(); ++i) {
      gSink = pgci.PGCCategory(i);
      WalkChain(*pgci.VTS_PGC(i));
    }
  }
  WalkMenus(ifo.VTSM_PGCI_UT_Table());
  TTime_Map& map = ifo.VTS_TMAPTI_Table();
  if (!map.Empty()) {
    for (int p = 0; p < map.NumberOfProgramChains(); ++p)
      for (int e = 0; e < map.NumberOfEntries(p); ++e)
        gSink = map.TimeUnit(p) + map.Discontinuity(p, e) + map.SectorOffsetOfNearestVOBU(p, e);
    // Any sector would do; the time goes through Bits because it may have any value.
    gSink = Bits(map.TimeAtSector(1000));
  }
  WalkCells(ifo.VTSM_C_ADT_Table());
  WalkVobus(ifo.VTSM_VOBU_ADMAP_Table());
  WalkCells(ifo.VTS_C_ADT_Table());
  WalkVobus(ifo.VTS_VOBU_ADMAP_Table());
  // Lookups by time are made only on a file the loader calls good.
  if (ifo.GoodIFO()) {
    gSink = ifo.VobuSectorAtTime(false, 0.001) + ifo.VobuSectorAtTime(true, 1.0);
    gSink = Bits(ifo.RoughtDuration());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  // Given bytes as an lvalue because the second load needs them again; only that later stream
  // takes them by move.
  zel::TMemoryStream s(bytes);
  zel::TIfo ifo;
  const int32_t result = ifo.LoadFromStream(s);
  // A dummy object may come only with result 0. Any other result is accepted, and the walk follows
  // even a failed load.
  if (ifo.DummyIfo() && result != 0) std::abort();
  Walk(ifo);
  zel::TMemoryStream again(std::move(bytes));
  // Loads through the other entry point into the object just walked, so tables left over from the
  // first load would show in the second walk. Its result is not checked.
  ifo.LoadFromIsoImageStream(again, static_cast<int32_t>(size));
  Walk(ifo);
  return 0;
}
