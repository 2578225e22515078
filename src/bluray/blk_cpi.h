#pragma once
// The CPI block of a clip-information file: the entry-point map, one entry per stream PID,
// each a coarse and a fine table on disc. In memory the entry points are the master data: they
// are built from the tables when read and the tables are rebuilt from them when written.

#include <cstdint>
#include <vector>

#include "bluray/entry_points.h"
#include "bluray/hex_file_buffer.h"
#include "foundation/rtl/collection.h"

namespace zel {

struct TEPCoarseTable {
  int32_t RefToEPFineID = 0;  // 18 bits
  uint16_t PTSEPCoarse = 0;   // 14 bits: PTS bits 32-19
  uint32_t SPNEPCoarse = 0;   // only bits 31-17 count when read back
};

struct TEPFineTable {
  uint8_t isAngleChangePoint = 0;
  uint8_t IEndPositionOffset = 0;  // 3 bits
  uint16_t PTSEPFine = 0;          // 11 bits: PTS bits 19-9
  uint32_t SPNEPFine = 0;          // 17 bits: SPN bits 16-0
};

class THDEPCoarseTableCollection {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const TEPCoarseTable& Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void addInit(int32_t RefToFine, uint16_t PTSEPC, uint32_t SPNEPC) {
    FItems.push_back({RefToFine, PTSEPC, SPNEPC});
  }
  // Adds only when the table is empty or the entry differs from the last one in PTSEPC shr 1
  // or in SPNEPC shr 17; answers whether it added.
  bool addCheck(int32_t RefToFine, uint16_t PTSEPC, uint32_t SPNEPC);
  void Clear() { FItems.clear(); }

 private:
  std::vector<TEPCoarseTable> FItems;
};

class THDEPFineTableCollection {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const TEPFineTable& Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
  void addInit(uint8_t isAngleChg, uint8_t IEndPos, uint32_t SPNEPF, uint16_t PTSEPF) {
    FItems.push_back({isAngleChg, IEndPos, PTSEPF, SPNEPF});
  }
  void Clear() { FItems.clear(); }

 private:
  std::vector<TEPFineTable> FItems;
};

class TStreamPIDEntry : public TCollectionItem {
  ZEL_PERSISTENT(TStreamPIDEntry, TCollectionItem)
  static void Publish(TPublisher<TStreamPIDEntry>& p) {
    using C = TStreamPIDEntry;
    p.Prop("StreamPID", &C::StreamPID)
        .Prop("EPStreamType", &C::EPStreamType)
        .Prop("EntryPointsCollection", &C::EntryPointsCollection);
  }

  TStreamPIDEntry() = default;

  uint16_t StreamPID = 0;
  uint8_t EPStreamType = 0;  // 4 bits
  uint16_t FNumberOfEPCoarseEntries = 0;
  uint32_t FNumberOfEPFineEntries = 0;  // 18 bits on disc, all of them kept
  uint32_t FEPMapForOneStreamPIDStartAddress = 0;
  uint32_t FEPFineTableStartAddress = 0;
  int32_t FEPMapOffset = -1;   // writer: position of the map start address field
  int32_t FEPFineOffset = -1;  // writer: position of the fine table start address field
  THDEPCoarseTableCollection EPCoarseTableCollection;
  THDEPFineTableCollection EPFineTableCollection;
  THDEntryPointsCollection EntryPointsCollection;

  // Entry points from the two tables.
  void BuildEntryPoints();
  // The two tables from the entry points.
  void BuildTables();
  void Assign(const TPersistent& source) override;
};

class TblkCPI : public TCollection {
  ZEL_PERSISTENT(TblkCPI, TCollection)
  static void Publish(TPublisher<TblkCPI>& p) {
    p.template Items<TStreamPIDEntry>().Prop("CPIType", &TblkCPI::CPIType);
  }

  TblkCPI() : TCollection(TStreamPIDEntry::StaticClassInfo()) {}

  uint16_t CPIType = 0;  // the whole word that holds the type
  int32_t FLength = 0;
  uint8_t FNumberOfStreamPIDEntries = 0;

  TStreamPIDEntry* Add() { return static_cast<TStreamPIDEntry*>(TCollection::Add()); }
  TStreamPIDEntry* Items(int index) const { return static_cast<TStreamPIDEntry*>(GetItem(index)); }

  // At the block's length field (cpiStart). With readMaps false only the directory is read.
  // Raises EHdTruncated when a count needs more bytes than the block holds, a map starts inside
  // the directory, two maps or a map's tables overlap, or a coarse entry refers past its fine
  // table.
  void Read(THexFileBuffer& r, bool readMaps);
  // Rebuilds every entry's tables from its entry points, then writes. Answers the length.
  void Write(THexFileBuffer& w);
  uint32_t CalcLength() const;
  void Assign(const TPersistent& source) override;
};

}  // namespace zel
