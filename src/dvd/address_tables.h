#pragma once
// Where things lie in the VOB files of a domain, in 2048-byte sectors from the domain's first
// VOB sector: the cell address table, the VOBU address map and the time map.

#include <span>

#include "dvd/ifo_part.h"
#include "foundation/rtl/date_time.h"

namespace zel {

class TCell_Address_Table : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;
  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint16_t NumberOfVOBs() const { return GetWords(0); }
  void SetNumberOfVOBs(uint16_t v) { SetWords(0, v); }
  uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(uint32_t v) { SetDWords(4, v); }
  // From the end address: (EndAddress - 7) div 12, unsigned.
  int64_t NumberOfCells() const { return (static_cast<uint32_t>(EndAddress() - 7)) / 12; }
  void SetNumberOfCells(int Value) { SetEndAddress(static_cast<uint32_t>(12 * Value + 7)); }
  uint16_t VOBIdn(int i) const { return GetWords(C(i)); }
  void SetVOBIdn(int i, uint16_t v) { SetWords(C(i), v); }
  uint8_t CellIdn(int i) const { return GetBytes(C(i) + 2); }
  void SetCellIdn(int i, uint8_t v) { SetBytes(C(i) + 2, v); }
  uint32_t StartingSectorWithinVOB(int i) const { return GetDWords(C(i) + 4); }
  void SetStartingSectorWithinVOB(int i, uint32_t v) { SetDWords(C(i) + 4, v); }
  uint32_t EndingSectorWithinVOB(int i) const { return GetDWords(C(i) + 8); }  // last sector
  void SetEndingSectorWithinVOB(int i, uint32_t v) { SetDWords(C(i) + 8, v); }

  void AllocFor(int NCells);

 private:
  static int64_t C(int i) { return 8 + 12 * int64_t{i}; }
};

class TVOBU_Address_Map : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;
  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint32_t EndAddress() const { return GetDWords(0); }
  void SetEndAddress(uint32_t v) { SetDWords(0, v); }
  // 0 for an empty map, else ((EndAddress + 1) shr 2) - 1.
  int32_t Count() const;
  uint32_t VOBUStartingSectorWithinVob(int i) const { return GetDWords(4 + 4 * int64_t{i}); }
  void SetVOBUStartingSectorWithinVob(int i, uint32_t v) { SetDWords(4 + 4 * int64_t{i}, v); }
  // The highest index whose sector is VobuSector; -1 when none.
  int IndexOf(uint32_t VobuSector) const;

  void AllocFor(int NumberOfvobu);
};

class TTime_Map : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;
  // Counts the size from the maps; an end address past it is rewritten, a smaller one that
  // differs is an assertion failure.
  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint16_t NumberOfProgramChains() const { return GetWords(0); }
  void SetNumberOfProgramChains(uint16_t v) { SetWords(0, v); }
  uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(uint32_t v) { SetDWords(4, v); }
  uint32_t OffsetToVTS_TMAP(int p) const { return GetDWords(8 + 4 * int64_t{p}); }
  void SetOffsetToVTS_TMAP(int p, uint32_t v) { SetDWords(8 + 4 * int64_t{p}, v); }
  uint8_t TimeUnit(int p) const { return GetBytes(OffsetToVTS_TMAP(p)); }  // seconds per entry
  void SetTimeUnit(int p, uint8_t v) { SetBytes(OffsetToVTS_TMAP(p), v); }
  uint16_t NumberOfEntries(int p) const { return GetWords(int64_t{OffsetToVTS_TMAP(p)} + 2); }
  void SetNumberOfEntries(int p, uint16_t v) { SetWords(int64_t{OffsetToVTS_TMAP(p)} + 2, v); }
  bool Discontinuity(int p, int e) const { return GetBits(E(p, e), 7, 1); }
  void SetDiscontinuity(int p, int e, bool v) { SetBits(E(p, e), 7, 1, v); }
  uint32_t SectorOffsetOfNearestVOBU(int p, int e) const { return GetDWords(E(p, e)) & 0x7FFFFFFF; }
  // Stores the whole entry: set the flag after it.
  void SetSectorOffsetOfNearestVOBU(int p, int e, uint32_t v) { SetDWords(E(p, e), v); }

  // The time of a title sector, interpolated between the entries around it; 0 past the last.
  TDateTime TimeAtSector(int32_t Sector) const;

  void AllocFor(std::span<const int> Entries);

 private:
  int64_t E(int p, int e) const { return int64_t{OffsetToVTS_TMAP(p)} + 4 + 4 * int64_t{e}; }
};

}  // namespace zel
