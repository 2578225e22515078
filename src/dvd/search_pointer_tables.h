#pragma once
// The small tables that say where the titles are and what the title sets hold: the video
// manager's title search pointers, a title set's chapter search pointers, the parental
// management table, the copy of every title set's attributes and the text-data table.

#include <span>
#include <string>

#include "dvd/ifo_part.h"

namespace zel {

class TIfo;

class TVMG_PTT_SRPT_Table : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;
  // An end address past 12 x titles + 7 is rewritten to it; a smaller, different one is an
  // assertion failure.
  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint16_t NumberOfTitles() const { return GetWords(0); }
  void SetNumberOfTitles(uint16_t v) { SetWords(0, v); }
  uint16_t Unknown() const { return GetWords(2); }
  void SetUnknown(uint16_t v) { SetWords(2, v); }
  uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(uint32_t v) { SetDWords(4, v); }
  uint8_t TitleType(int i) const { return GetBytes(T(i)); }
  void SetTitleType(int i, uint8_t v) { SetBytes(T(i), v); }
  uint8_t NumberOfAngles(int i) const { return GetBytes(T(i) + 1); }
  void SetNumberOfAngles(int i, uint8_t v) { SetBytes(T(i) + 1, v); }
  uint16_t NumberOfChapters(int i) const { return GetWords(T(i) + 2); }
  void SetNumberOfChapters(int i, uint16_t v) { SetWords(T(i) + 2, v); }
  uint16_t ParentalManagementMask(int i) const { return GetWords(T(i) + 4); }
  void SetParentalManagementMask(int i, uint16_t v) { SetWords(T(i) + 4, v); }
  uint8_t VideoTitleSetNumber(int i) const { return GetBytes(T(i) + 6); }
  void SetVideoTitleSetNumber(int i, uint8_t v) { SetBytes(T(i) + 6, v); }
  uint8_t TitleNumberWithinVTS(int i) const { return GetBytes(T(i) + 7); }
  void SetTitleNumberWithinVTS(int i, uint8_t v) { SetBytes(T(i) + 7, v); }
  // Sector of the title set's IFO, from the first sector of the video manager's IFO.
  uint32_t TitleSetStartingSector(int i) const { return GetDWords(T(i) + 8); }
  void SetTitleSetStartingSector(int i, uint32_t v) { SetDWords(T(i) + 8, v); }

  // N titles, each one angle and one chapter, title i in title set i + 1.
  void Allocfor(int N);

 private:
  static int64_t T(int i) { return 8 + 12 * int64_t{i}; }
};

class TVTS_PTT_SRPT_Table : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;
  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint16_t NumberOfTitles() const { return GetWords(0); }
  void SetNumberOfTitles(uint16_t v) { SetWords(0, v); }
  uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(uint32_t v) { SetDWords(4, v); }
  uint32_t OffsetToPTTForTitle(int i) const { return GetDWords(8 + 4 * int64_t{i}); }
  void SetOffsetToPTTForTitle(int i, uint32_t v) { SetDWords(8 + 4 * int64_t{i}, v); }
  // Chapter k counted over every title, as if each title's list followed the previous one.
  uint16_t PGCN(int k) const { return GetWords(P(k)); }
  void SetPGCN(int k, uint16_t v) { SetWords(P(k), v); }
  uint16_t PGN(int k) const { return GetWords(P(k) + 2); }
  void SetPGN(int k, uint16_t v) { SetWords(P(k) + 2, v); }
  // Chapters of every title, from the end address.
  int NumberOfParts() const;

  // One title whose TTU chapters are programs 1 .. TTU of chain 1.
  void AllocFor(int N, int TTU);

 private:
  int64_t P(int k) const { return 8 + 4 * int64_t{NumberOfTitles()} + 4 * int64_t{k}; }
};

class TVMG_PTL_MAIT_Table : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;
  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint16_t NumberOfCountries() const { return GetWords(0); }
  void SetNumberOfCountries(uint16_t v) { SetWords(0, v); }
  uint16_t NumberOfTitleSets() const { return GetWords(2); }
  void SetNumberOfTitleSets(uint16_t v) { SetWords(2, v); }
  uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(uint32_t v) { SetDWords(4, v); }
  std::string CountryCode(int c) const { return GetIso639LangCode(8 + 8 * int64_t{c}); }
  void SetCountryCode(int c, const std::string& v) { SetIso639LangCode(8 + 8 * int64_t{c}, v); }
  // The country's mask block, from the table's start (a 16-bit field, as published).
  uint16_t OffsetToPTL_MAIT(int c) const { return GetWords(12 + 8 * int64_t{c}); }
  void SetOffsetToPTL_MAIT(int c, uint16_t v) { SetWords(12 + 8 * int64_t{c}, v); }
  // The mask of a title set (0 the video manager, 1.. the title sets) at a parental level
  // (1..8). The block holds one row per level from 8 down to 1, each with a mask for the
  // video manager and every title set.
  uint16_t ParentalMask(int c, int vts, int level) const { return GetWords(Mask(c, vts, level)); }
  void SetParentalMask(int c, int vts, int level, uint16_t v) { SetWords(Mask(c, vts, level), v); }

 private:
  int64_t Mask(int c, int vts, int level) const;
};

class TVMG_VTS_ATRT_Table : public TIfoPart {
 public:
  static constexpr int ENTRY_SIZE = 776;
  using TIfoPart::TIfoPart;
  // Checks the entries against the block; the size is not counted.
  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint16_t NumberOfTitleSets() const { return GetWords(0); }
  void SetNumberOfTitleSets(uint16_t v) { SetWords(0, v); }
  uint32_t EndAddress() const { return GetDWords(4); }
  void SetEndAddress(uint32_t v) { SetDWords(4, v); }
  uint32_t OffsetToVTS_ATRT(int i) const { return GetDWords(8 + 4 * int64_t{i}); }
  void SetOffsetToVTS_ATRT(int i, uint32_t v) { SetDWords(8 + 4 * int64_t{i}, v); }
  uint32_t VTS_ATRT_EndAddress(int i) const { return GetDWords(OffsetToVTS_ATRT(i)); }
  void SetVTS_ATRT_EndAddress(int i, uint32_t v) { SetDWords(OffsetToVTS_ATRT(i), v); }
  uint32_t VTS_CAT(int i) const { return GetDWords(int64_t{OffsetToVTS_ATRT(i)} + 4); }
  void SetVTS_CAT(int i, uint32_t v) { SetDWords(int64_t{OffsetToVTS_ATRT(i)} + 4, v); }
  // The copy of bytes 0x100..0x3FF of title set i's IFO.
  uint8_t* CopyOfVTSAttributes(int i) const { return At(int64_t{OffsetToVTS_ATRT(i)} + 8, 768); }

  void AllocFor(std::span<TIfo* const> IFOList);
};

// The text-data table: its place only.
class TVMG_TXTDT_MG_Table : public TIfoPart {
 public:
  using TIfoPart::TIfoPart;
};

}  // namespace zel
