#pragma once
// One program chain of an information file: its cells with their sectors and times, the
// programs (chapters) that start at given cells, the navigation commands (kept as raw 8-byte
// values), the sub-picture palette and the stream controls.

#include <cstdint>
#include <string>

#include "dvd/ifo_part.h"
#include "foundation/rtl/date_time.h"

namespace zel {

// Bytes of a program chain with its program map, cell tables and command table.
int32_t PGCSize(uint8_t Programs, uint8_t Cells, uint8_t Commands);

class TPGC_Table : public TIfoPart {
 public:
  static constexpr int HEADER_SIZE = 236;
  using TIfoPart::TIfoPart;

  // Computes the size from the counts and offsets, checks that every sub-table lies inside
  // the block and takes the frame rate of the playback time.
  void SetTableBase(uint8_t* Base, size_t Available) override;

  uint8_t NumberOfPrograms() const { return GetBytes(2); }
  void SetNumberOfPrograms(uint8_t v) { SetBytes(2, v); }
  uint8_t NumberOfCells() const { return GetBytes(3); }
  void SetNumberOfCells(uint8_t v) { SetBytes(3, v); }
  uint32_t PlaybackTime() { return GetFrame(4); }
  void SetPlaybackTime(uint32_t Frames) { SetFrame(4, Frames); }
  uint32_t PUOPs() const { return GetDWords(8); }
  void SetPUOPs(uint32_t v) { SetDWords(8, v); }
  uint16_t AudioStreamControl(int i) const { return GetWords(Indexed(12, 2, i, 8)); }
  void SetAudioStreamControl(int i, uint16_t v) { SetWords(Indexed(12, 2, i, 8), v); }
  bool AscStreamAvailable(int i) const { return GetBits(Indexed(12, 2, i, 8), 7, 1); }
  void SetAscStreamAvailable(int i, bool v) { SetBits(Indexed(12, 2, i, 8), 7, 1, v); }
  uint8_t AscSubStreamNumber(int i) const { return GetBits(Indexed(12, 2, i, 8), 0, 3); }
  void SetAscSubStreamNumber(int i, uint8_t v) { SetBits(Indexed(12, 2, i, 8), 0, 3, v); }
  uint32_t SubStreamControl(int i) const { return GetDWords(Indexed(28, 4, i, 32)); }
  void SetSubStreamControl(int i, uint32_t v) { SetDWords(Indexed(28, 4, i, 32), v); }
  bool SscStreamAvailable(int i) const { return GetBits(Indexed(28, 4, i, 32), 7, 1); }
  void SetSscStreamAvailable(int i, bool v) { SetBits(Indexed(28, 4, i, 32), 7, 1, v); }
  // Byte 0: 4:3, 1: wide, 2: letterbox, 3: pan-scan.
  uint8_t SscStreamNumber(int i, int Byte) const { return GetBits(Indexed(28, 4, i, 32) + Byte, 0, 5); }
  void SetSscStreamNumber(int i, int Byte, uint8_t v) { SetBits(Indexed(28, 4, i, 32) + Byte, 0, 5, v); }
  uint8_t SscStreamNumberFor43(int i) const { return SscStreamNumber(i, 0); }
  uint8_t SscStreamNumberForWide(int i) const { return SscStreamNumber(i, 1); }
  uint8_t SscStreamNumberForLetterbox(int i) const { return SscStreamNumber(i, 2); }
  uint8_t SscStreamNumberForPanScan(int i) const { return SscStreamNumber(i, 3); }
  uint16_t NextPGCN() const { return GetWords(156); }
  void SetNextPGCN(uint16_t v) { SetWords(156, v); }
  uint16_t PreviousPGCN() const { return GetWords(158); }
  void SetPreviousPGCN(uint16_t v) { SetWords(158, v); }
  uint16_t GroupPGCN() const { return GetWords(160); }
  void SetGroupPGCN(uint16_t v) { SetWords(160, v); }
  uint8_t PGPlaybackMode() const { return GetBytes(162); }
  void SetPGPlaybackMode(uint8_t v) { SetBytes(162, v); }
  uint8_t PGCStillTime() const { return GetBytes(163); }
  void SetPGCStillTime(uint8_t v) { SetBytes(163, v); }
  // Palette entry i (0..15) as stored: 0, Y, Cr, Cb.
  uint32_t ColorLookupTable(int i) const { return GetDWords(Indexed(164, 4, i, 16)); }
  void SetColorLookupTable(int i, uint32_t v) { SetDWords(Indexed(164, 4, i, 16), v); }
  uint16_t OffsetToCommand() const { return GetWords(228); }
  void SetOffsetToCommand(uint16_t v) { SetWords(228, v); }
  uint16_t OffsetToProgramMap() const { return GetWords(230); }
  void SetOffsetToProgramMap(uint16_t v) { SetWords(230, v); }
  uint16_t OffsetToCellPlaybackInfoTable() const { return GetWords(232); }
  void SetOffsetToCellPlaybackInfoTable(uint16_t v) { SetWords(232, v); }
  uint16_t OffsetToCellPositionInfoTable() const { return GetWords(234); }
  void SetOffsetToCellPositionInfoTable(uint16_t v) { SetWords(234, v); }

  // Command table.
  uint16_t CtNumberOfPreCommands() const { return GetWords(OffsetToCommand()); }
  uint16_t CtNumberOfPostCommands() const { return GetWords(OffsetToCommand() + 2); }
  uint16_t CtNumberOfCellCommands() const { return GetWords(OffsetToCommand() + 4); }
  uint16_t CtEndAddress() const { return GetWords(OffsetToCommand() + 6); }
  // Each also sets the end address to 8 x (pre + post + cell) + 7.
  void SetCtNumberOfPreCommands(uint16_t v) { SetCommandCount(0, v); }
  void SetCtNumberOfPostCommands(uint16_t v) { SetCommandCount(2, v); }
  void SetCtNumberOfCellCommands(uint16_t v) { SetCommandCount(4, v); }
  void SetCtEndAddress(uint16_t v) { SetWords(OffsetToCommand() + 6, v); }
  // The 8 stored bytes of a command, as they lie in the file; readers refuse an index not
  // below the count of that kind.
  uint64_t CtPreCommands(int i) const;
  uint64_t CtPostCommands(int i) const;
  uint64_t CtCellCommands(int i) const;
  void SetCtPreCommands(int i, uint64_t v);
  void SetCtPostCommands(int i, uint64_t v);
  void SetCtCellCommands(int i, uint64_t v);
  uint8_t* CtPreCommandsbytes(int i) const { return At(CommandOffset(0, i, true), 8); }
  uint8_t* CtPostCommandsbytes(int i) const { return At(CommandOffset(1, i, true), 8); }
  uint8_t* CtCellCommandsbytes(int i) const { return At(CommandOffset(2, i, true), 8); }

  // Program map: the 1-based cell at which program i + 1 starts.
  uint8_t PmEntryCellNumber(int i) const { return GetBytes(OffsetToProgramMap() + i); }
  // Refuses an index not below the number of cells.
  void SetPmEntryCellNumber(int i, uint8_t v);

  // Cell playback information, cell index from 0.
  uint8_t CpiCellType(int i) const { return GetBytes(Cpi(i)); }
  void SetCpiCellType(int i, uint8_t v) { SetBytes(Cpi(i), v); }
  uint8_t CpiBlockType(int i) const { return GetBits(Cpi(i), 4, 2); }
  void SetCpiBlockType(int i, uint8_t v) { SetBits(Cpi(i), 4, 2, v); }
  bool CpiSeamlessPlayback(int i) const { return GetBits(Cpi(i), 3, 1); }
  void SetCpiSeamlessPlayback(int i, bool v) { SetBits(Cpi(i), 3, 1, v); }
  bool CpiInterleaved(int i) const { return GetBits(Cpi(i), 2, 1); }
  void SetCpiInterleaved(int i, bool v) { SetBits(Cpi(i), 2, 1, v); }
  bool CpiScrDiscontinuity(int i) const { return GetBits(Cpi(i), 1, 1); }
  void SetCpiScrDiscontinuity(int i, bool v) { SetBits(Cpi(i), 1, 1, v); }
  bool CpiSeamlessAngleLinkedInDsi(int i) const { return GetBits(Cpi(i), 0, 1); }
  void SetCpiSeamlessAngleLinkedInDsi(int i, bool v) { SetBits(Cpi(i), 0, 1, v); }
  bool CpiRestricted(int i) const { return GetBits(Cpi(i) + 1, 6, 1); }
  void SetCpiRestricted(int i, bool v) { SetBits(Cpi(i) + 1, 6, 1, v); }
  uint8_t CpiCellStillTime(int i) const { return GetBytes(Cpi(i) + 2); }
  void SetCpiCellStillTime(int i, uint8_t v) { SetBytes(Cpi(i) + 2, v); }
  uint8_t CpiCellCommandNumber(int i) const { return GetBytes(Cpi(i) + 3); }
  void SetCpiCellCommandNumber(int i, uint8_t v) { SetBytes(Cpi(i) + 3, v); }
  uint32_t CpiCellPlaybackTime(int i) { return GetFrame(Cpi(i) + 4); }
  void SetCpiCellPlaybackTime(int i, uint32_t Frames) { SetFrame(Cpi(i) + 4, Frames); }
  uint32_t CpiFirstVOBUStartSector(int i) const { return GetDWords(Cpi(i) + 8); }
  void SetCpiFirstVOBUStartSector(int i, uint32_t v) { SetDWords(Cpi(i) + 8, v); }
  uint32_t CpiFirstILVUEndSector(int i) const { return GetDWords(Cpi(i) + 12); }
  void SetCpiFirstILVUEndSector(int i, uint32_t v) { SetDWords(Cpi(i) + 12, v); }
  uint32_t CpiLastVOBUStartSector(int i) const { return GetDWords(Cpi(i) + 16); }
  void SetCpiLastVOBUStartSector(int i, uint32_t v) { SetDWords(Cpi(i) + 16, v); }
  uint32_t CpiLastVOBUEndSector(int i) const { return GetDWords(Cpi(i) + 20); }
  void SetCpiLastVOBUEndSector(int i, uint32_t v) { SetDWords(Cpi(i) + 20, v); }

  // Cell position information.
  uint16_t CpoVobID(int i) const { return GetWords(Cpo(i)); }
  void SetCpoVobID(int i, uint16_t v) { SetWords(Cpo(i), v); }
  uint8_t CpoCellID(int i) const { return GetBytes(Cpo(i) + 3); }
  void SetCpoCellID(int i, uint8_t v) { SetBytes(Cpo(i) + 3, v); }

  // Palette.
  uint8_t* ClutAddress() const { return At(164, 64); }
  void CopyClut(void* Buf) const;
  uint32_t CLUTAsRGB(int i) const;  // red in the low byte
  void SetCLUTAsRGB(int i, uint32_t Color);
  uint32_t CLUTAsTRGBA(int i) const { return CLUTAsRGB(i); }  // bytes red, green, blue, 0
  void SetCLUTAsTRGBA(int i, uint32_t Color) { SetCLUTAsRGB(i, Color); }
  uint32_t CLUTAsTBGRA(int i) const;  // bytes blue, green, red, 0

  // Times from the frame byte's flag: 30 fps when bit 7 is set, else 25.
  TDateTime PlaybackTimeAsTime() const;  // days
  std::string PlaybackTimeAsText() const;
  int64_t CellPlaybackTimeAsAVTimeStamp(int Index) const;  // microseconds
  int64_t CellStartTimeAsAvTimeStamp(int Index) const;     // microseconds, sum of the cells before
  // The first cell whose sectors hold aSector; -1 when none.
  int CellIndexOfSector(uint32_t aSector) const;

  // The video manager's first-play chain: a zero time and one pre-command jumping to title 1.
  void BuildNewFirstPlayPGC();
  void BuildInPlaceFirstPlayPGC(uint8_t nCmd);

  // Sets up an empty chain for the builders: counts and the sub-table offsets laid out one
  // after the other from byte 236 (commands, program map, cell playback, cell position);
  // answers the chain's size.
  int32_t LayOut(uint8_t Programs, uint8_t Cells, uint8_t Commands);

 private:
  int64_t Indexed(int64_t First, int64_t Width, int i, int Count) const;
  int64_t Cpi(int i) const;
  int64_t Cpo(int i) const;
  int64_t CommandOffset(int Kind, int i, bool Check) const;
  void SetCommandCount(int Field, uint16_t Value);
  static int64_t TimeToMicroseconds(const uint8_t* Time);
};

}  // namespace zel
