#pragma once
// Shared by the DVD tests: a log that keeps its records, a part with an owned block of given
// bytes, and an in-memory title set and video manager built with the tables' own builders.

#include <cstring>
#include <string>
#include <vector>

#include "dvd/ifo.h"
#include "foundation/rtl/log_base.h"

namespace zel::test {

class TLogCapture : public ILogTarget {
 public:
  TLogCapture() { SetProcessLog(this); }
  ~TLogCapture() override { ClearProcessLog(this); }
  void AddLog(TLog_Kind k, const std::string& t) override { Records.emplace_back(k, t); }
  void AddException(const std::exception& e) override { Records.emplace_back(LK_ERROR, e.what()); }
  std::vector<std::pair<TLog_Kind, std::string>> Records;
};

// A part over a block of its own holding Bytes (zero-padded to Size).
template <class T>
class TOwned : public T {
 public:
  explicit TOwned(std::vector<uint8_t> Bytes, size_t Size = 0) : T(nullptr) {
    Bytes.resize(std::max(Size, Bytes.size()));
    FBytes = std::move(Bytes);
    this->SetTableBase(FBytes.data(), FBytes.size());
  }
  using T::AllocTable;
  std::vector<uint8_t> FBytes;
};

inline void PutBE(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
  if (b.size() < at + width) b.resize(at + width);
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

// Appends a part's block, padded to whole sectors, and answers its first sector.
inline uint32_t Place(std::vector<uint8_t>& file, const TIfoPart& part) {
  const uint32_t sector = static_cast<uint32_t>(file.size() / DVD_SECTOR_SIZE);
  const size_t size = static_cast<size_t>(part.Available());
  file.insert(file.end(), part.TableBase(), part.TableBase() + size);
  file.resize((file.size() + DVD_SECTOR_SIZE - 1) / DVD_SECTOR_SIZE * DVD_SECTOR_SIZE, 0);
  return sector;
}

// A PAL title set: 2 chains (3 programs over 3 cells, 1 program over 1 cell with a still
// cell), a chapter table, a time map of one chain, cell addresses and 10 VOBUs.
inline std::vector<uint8_t> BuildTitleSet(bool Pal = true) {
  std::vector<uint8_t> file(DVD_SECTOR_SIZE, 0);
  std::memcpy(file.data(), "DVDVIDEO-VTS", 12);
  file[0x21] = 0x11;
  file[0x200] = Pal ? 0x4C | 0x10 : 0x4C;  // MPEG-2, 16:9
  PutBE(file, 0x202, 1, 2);                 // one audio stream
  file[0x204] = 0x04;                       // AC-3, language specified
  file[0x205] = 0x01;                       // 2 channels
  file[0x206] = 'e';
  file[0x207] = 'n';

  TVTS_PTT_SRPT_Table ptt(nullptr);
  ptt.AllocFor(1, 4);
  const uint8_t programs[] = {3, 1}, cells[] = {3, 1}, commands[] = {0, 1};
  TTitle_Program_Chain_Table pgci(nullptr);
  pgci.SetFps(Pal ? 25 : 30);
  pgci.AllocFor(2, programs, cells, commands);
  TPGC_Table& a = *pgci.VTS_PGC(0);
  const uint32_t fps = Pal ? 25 : 30;
  a.SetPlaybackTime(60 * fps);
  for (int i = 0; i < 3; ++i) {
    a.SetPmEntryCellNumber(i, static_cast<uint8_t>(i + 1));
    a.SetCpiCellPlaybackTime(i, 20 * fps);
    a.SetCpiFirstVOBUStartSector(i, 100 * i);
    a.SetCpiLastVOBUEndSector(i, 100 * i + 99);
    a.SetCpoVobID(i, 1);
    a.SetCpoCellID(i, static_cast<uint8_t>(i + 1));
  }
  a.SetColorLookupTable(1, 0x00EB8080);
  TPGC_Table& b = *pgci.VTS_PGC(1);
  b.SetPlaybackTime(5 * fps);
  b.SetPmEntryCellNumber(0, 1);
  b.SetCpiCellStillTime(0, 0xFF);
  b.SetCpiCellPlaybackTime(0, 5 * fps);
  b.SetCpiFirstVOBUStartSector(0, 300);
  b.SetCpiLastVOBUEndSector(0, 349);
  b.SetCtNumberOfPostCommands(1);

  TTime_Map tmap(nullptr);
  const int entries[] = {3};
  tmap.AllocFor(entries);
  tmap.SetTimeUnit(0, 10);
  for (int e = 0; e < 3; ++e) tmap.SetSectorOffsetOfNearestVOBU(0, e, 100 * (e + 1));

  TCell_Address_Table cadt(nullptr);
  cadt.AllocFor(4);
  cadt.SetNumberOfVOBs(1);
  for (int i = 0; i < 4; ++i) {
    cadt.SetVOBIdn(i, 1);
    cadt.SetCellIdn(i, static_cast<uint8_t>(i + 1));
    cadt.SetStartingSectorWithinVOB(i, i < 3 ? 100 * i : 300);
    cadt.SetEndingSectorWithinVOB(i, i < 3 ? 100 * i + 99 : 349);
  }
  TVOBU_Address_Map vobu(nullptr);
  vobu.AllocFor(10);
  for (int i = 0; i < 10; ++i) vobu.SetVOBUStartingSectorWithinVob(i, 35 * i);

  PutBE(file, 0xC8, Place(file, ptt), 4);
  PutBE(file, 0xCC, Place(file, pgci), 4);
  PutBE(file, 0xD4, Place(file, tmap), 4);
  PutBE(file, 0xE0, Place(file, cadt), 4);
  PutBE(file, 0xE4, Place(file, vobu), 4);
  PutBE(file, 0x1C, file.size() / DVD_SECTOR_SIZE - 1, 4);
  return file;
}

// A video manager with 2 titles, a first-play chain at byte 0x400, one menu language unit of
// one chain and the attributes of two title sets.
inline std::vector<uint8_t> BuildVideoManager() {
  std::vector<uint8_t> file(DVD_SECTOR_SIZE, 0);
  std::memcpy(file.data(), "DVDVIDEO-VMG", 12);
  file[0x21] = 0x10;
  PutBE(file, 0x3E, 2, 2);
  std::memcpy(file.data() + 0x40, "Zel test disc", 13);
  file[0x100] = 0x50;  // MPEG-1, PAL
  TPGC_Table fp(nullptr);
  fp.BuildNewFirstPlayPGC();
  std::memcpy(file.data() + 0x400, fp.TableBase(), 252);
  PutBE(file, 0x84, 0x400, 4);

  TVMG_PTT_SRPT_Table titles(nullptr);
  titles.Allocfor(2);
  titles.SetNumberOfChapters(0, 4);
  const uint8_t menus[] = {1}, programs[] = {1}, cells[] = {1}, commands[] = {1};
  TMenu_Program_Chain_Table menu(nullptr);
  menu.AllocFor(1, menus, programs, cells, commands);
  TIfo vts1, vts2;
  TMemoryStream s1(BuildTitleSet(true)), s2(BuildTitleSet(false));
  vts1.LoadFromStream(s1);
  vts2.LoadFromStream(s2);
  TIfo* sets[] = {&vts1, &vts2};
  TVMG_VTS_ATRT_Table atrt(nullptr);
  atrt.AllocFor(sets);

  PutBE(file, 0xC4, Place(file, titles), 4);
  PutBE(file, 0xC8, Place(file, menu), 4);
  PutBE(file, 0xD0, Place(file, atrt), 4);
  return file;
}

}  // namespace zel::test
