#pragma once
// The index file of a structure ("index.bdmv", AVCHD "INDEX.BDM"): what the disc starts with,
// its top menu and its titles, each a movie object or a BD-J object; AVCHD recorders add an
// extension with the disc's name, recording data and the playlists of each title. The
// structure loader reads it first and learns from the result whether the structure is
// Blu-ray (31, 33) or AVCHD (0). One thread at a time.

#include <cstdint>
#include <string>

#include "bluray/hd_persis_hex_file_reader.h"
#include "bluray/index_extension_data.h"
#include "bluray/index_objects.h"

namespace zel {

class THdIndex : public THDPersisHexFileReader {
  ZEL_PERSISTENT(THdIndex, THDPersisHexFileReader)
  static void Publish(TPublisher<THdIndex>& p) {
    using C = THdIndex;
    p.Prop("blkAppInfoBDMV", &C::FblkAppInfoBDMV)
        .Prop("blkIndexes", &C::FblkIndexes)
        .Prop("IndexExtensionData", &C::FIndexExtensionData)
        .Prop("IsKnownExtensionData", &C::FknownIsExtensionData)
        .Prop("TypeIndicator", &C::FTypeIndicator)
        .Prop("TypeIndicator2", &C::FTypeIndicator2);
  }

  THdIndex() = default;

  // 0 AVCHD extension data read completely; 3 no file, or not "INDX"; 21 an address or
  // length pointing inside the previous block or past the data, or a file above 64 MiB;
  // 31 no extension data (Blu-ray); 32 titles past the end of the Indexes block; 33 extension
  // data of another kind (kept whole in its Blob) or running past its own length. Blocks read
  // before a stop stay. Raises EHdIndexError ("Wrong value for ZeroOne", "Wrong value for
  // OneOne") for a top menu whose playback type contradicts its object type.
  uint16_t Load(const std::string& path);
  uint16_t Load(TStream& stream);
  // 0, or 1 when the file cannot be written.
  uint16_t Save(const std::string& path);
  // Builds the file into Buffer().
  void Build();
  void Assign(const TPersistent& source) override;

  TblkAppInfoBDMV FblkAppInfoBDMV;
  TblkIndexes FblkIndexes;
  int32_t FExtDSAOffset = -1;
  uint32_t FExtensionDataStartAddress = 0;
  uint32_t FIndexesStartAddress = 0;
  TIndexExtensionData FIndexExtensionData;
  int32_t FIndSAOffset = -1;
  // The file had extension data read as AVCHD data; with no entries, an empty extension is
  // written, which keeps the index AVCHD.
  bool FknownIsExtensionData = false;
  std::string FTypeIndicator = "INDX";
  std::string FTypeIndicator2 = "0200";  // version text, kept as read: "0100" AVCHD, "0200" Blu-ray

 private:
  uint16_t Parse();
  uint16_t ParseExtension();
};

}  // namespace zel
