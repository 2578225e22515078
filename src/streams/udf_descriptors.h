#pragma once
// The on-disc records of UDF (ECMA-167 with the OSTA rules) that disc images are read with and
// built from: descriptor tags with their CRC, CS0 texts, timestamps, entity identifiers, the
// volume and file-set descriptors, file entries and file identifiers. Builders fill a zeroed
// caller buffer; decoders take the bytes and their count and never read past it. Integers are
// little-endian; a logical block is 2048 bytes. No state: any thread may call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/rtl/date_time.h"
#include "foundation/rtl/exception_fwd.h"
#include "streams/fragmented_stream.h"

namespace zel {

enum TUDF_Revision : uint8_t { UDF_NONE, UDF_102, UDF_150, UDF_200, UDF_201, UDF_250, UDF_260 };

// Descriptor tag identifiers.
constexpr uint16_t UDF_TAG_PVD = 1, UDF_TAG_AVDP = 2, UDF_TAG_IUVD = 4, UDF_TAG_PD = 5, UDF_TAG_LVD = 6,
                   UDF_TAG_USD = 7, UDF_TAG_TD = 8, UDF_TAG_LVID = 9, UDF_TAG_FSD = 256, UDF_TAG_FID = 257,
                   UDF_TAG_AED = 258, UDF_TAG_FE = 261, UDF_TAG_EAHD = 262, UDF_TAG_EFE = 266;
// File types of an ICB.
constexpr uint8_t UDF_FT_DIRECTORY = 4, UDF_FT_FILE = 5, UDF_FT_VAT = 248, UDF_FT_REALTIME = 249,
                  UDF_FT_METADATA = 250, UDF_FT_METADATA_MIRROR = 251;

// The local offset from UTC in minutes (east positive), taken once per process.
int32_t LocalUtcOffsetMinutes();

// The times of one file or folder.
struct TOn_Media_File_Time {
  int32_t Biais = 0;             // minutes, the recording place's offset from UTC
  TDateTime Creation_time = 0;   // UTC; 0 = not set
  TDateTime Access_time = 0;     // UTC
  TDateTime modification_time = 0;  // UTC
  TDateTime attributes_time = 0;    // UTC

  void Now();
  void All(TDateTime t);
  // Fills unset times and lowers the creation time to the earliest; true when that last step
  // lowered it.
  bool fix_time();
};

// Sizes.
inline uint32_t PaddingTo(uint32_t a, uint32_t b) {
  return (b - a % b) % b;
}
inline uint32_t SectorsOf(uint32_t bytes) {
  return static_cast<uint32_t>((static_cast<uint64_t>(bytes) + 2047) / 2048);
}
inline uint32_t SectorsOf64(int64_t bytes) {
  return bytes <= 0 ? 0 : static_cast<uint32_t>((static_cast<uint64_t>(bytes) + 2047) / 2048);
}

uint16_t UdfTagCrc(const void* bytes, size_t count);
uint16_t ByteSum16(const void* bytes, size_t count);
// Eight upper-case hexadecimal digits of the DOS-packed date and time.
std::string FatDateTimeHex(TDateTime t);

// Fills the tag at the start of a descriptor of DescriptorSize bytes (CRC over at most 496).
void BuildDescriptorTag(uint8_t* buffer, TUDF_Revision Revision, uint16_t TagId, uint32_t DescriptorSize,
                        uint32_t TagLocation);
// Checks a tag read from an image: checksum, and the CRC over the bytes present. Available
// holds the bytes of the descriptor in the buffer (the CRC length must fit in them).
bool CheckDescriptorTag(const uint8_t* buffer, size_t Available);
inline uint16_t TagIdOf(const uint8_t* buffer) {
  return static_cast<uint16_t>(buffer[0] | (buffer[1] << 8));
}

void SetUdfRevisionSuffix(uint8_t* suffix, TUDF_Revision Revision);
void SetCs0Charspec(uint8_t* field);
// regid: flags 0, identifier (at most 23 bytes), revision suffix (UDF_NONE leaves it zero).
void SetEntityId(uint8_t* field, std::string_view Identifier, TUDF_Revision Revision = UDF_NONE);
void SetExtentAd(uint8_t* field, uint32_t Length, uint32_t Location);

// CS0. Texts are UTF-8; characters up to 255 go one byte each (compression 8), any text with
// a character above 255 goes as UTF-16 big-endian (compression 16).
bool NeedsWideCs0(std::string_view Text);
// Writes at most Size - 1 character bytes plus the compression byte; answers the bytes used.
int EncodeCs0(uint8_t* field, int Size, std::string_view Text);
int Cs0Length(std::string_view Text);
std::string DecodeCs0(const uint8_t* bytes, size_t Count);
// dstring of Size bytes: CS0 bytes, zero padding, their count in the last byte.
void EncodeDString(uint8_t* field, int Size, std::string_view Text);
std::string DecodeDString(const uint8_t* field, int Size);
// Cuts a name to Max characters keeping the part from its last "." whole.
std::string ShortenKeepingExtension(std::string_view Name, size_t Max);
std::u16string ShortenKeepingExtension(std::u16string_view Name, size_t Max);

void EncodeUdfTimestamp(uint8_t* field, int32_t OffsetMinutes, bool Local, TDateTime UtcTime);
// UTC time (0 when invalid) and the recorded offset in minutes.
TDateTime DecodeUdfTimestamp(const uint8_t* field, int32_t& OffsetMinutes);

// Volume structure builders (buffer zeroed by the caller, 2048 bytes; 512 for the anchor).
void BuildVolumeRecognitionSequence(uint8_t* Sectors3, TUDF_Revision Revision);  // 3 x 2048 bytes
void BuildAnchor(uint8_t* buffer, uint32_t Location, uint32_t MainLocation, uint32_t ReserveLocation);
void BuildPrimaryVolumeDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum,
                                  std::string_view VolumeId, std::string_view VolumeSetId,
                                  std::string_view ApplicationId, TDateTime RecordingUtc, int32_t Biais);
void BuildLvInfoDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum,
                           std::string_view VolumeId);
void BuildPartitionDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum,
                              uint32_t PartitionStart, uint32_t PartitionLength);
// For 2.50 and 2.60 the metadata partition map is added with the two file locations.
void BuildLogicalVolumeDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum,
                                  std::string_view VolumeId, uint32_t FsdBlock, uint32_t FsdBlocks,
                                  uint32_t IntegrityLocation, uint32_t MetadataFile, uint32_t MirrorFile);
void BuildUnallocatedSpaceDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, uint32_t SeqNum);
void BuildTerminatingDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location);
// PartitionSizes holds one size per partition (blocks).
void BuildIntegrityDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, TDateTime RecordingUtc,
                              int32_t Biais, int64_t NextUniqueId, const std::vector<uint32_t>& PartitionSizes,
                              uint32_t FileCount, uint32_t DirCount);
void BuildFileSetDescriptor(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, TDateTime RecordingUtc,
                            int32_t Biais, std::string_view VolumeId, uint32_t RootBlock);
// Answers the padded size. A name whose CS0 form would pass 255 bytes is cut (keeping its
// extension) so that it fits the one-byte length field.
uint32_t BuildFileIdentifier(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, bool IsDirectory,
                             bool IsParent, std::string_view Name, uint32_t IcbBlock, uint64_t UniqueId);
// Answers the descriptor size (0 for UDF_NONE). Buffer of 2048 bytes.
uint32_t BuildFileEntry(uint8_t* buffer, TUDF_Revision Revision, uint32_t Location, bool ExtendedAttributes,
                        uint64_t UniqueId, uint16_t LinkCount, uint8_t FileType, const TOn_Media_File_Time& Times,
                        int64_t InformationLength, uint32_t FirstBlock);

// One allocation descriptor of a file entry, as recorded.
struct TUdfExtent {
  uint32_t Block = 0;          // logical block in its partition
  uint32_t Length = 0;         // bytes, type bits cleared
  uint16_t Partition = 0;      // partition reference (that of the ICB for short descriptors)
  uint8_t Type = 0;            // 0 recorded, 1 allocated not recorded, 2 not allocated, 3 continuation
};

// A File Entry or Extended File Entry decoded.
struct TUdfFileEntry {
  uint16_t Tag = 0;
  uint8_t FileType = 0;
  uint16_t IcbFlags = 0;
  uint16_t LinkCount = 0;
  int64_t InformationLength = 0;    // bytes
  uint64_t UniqueId = 0;
  TOn_Media_File_Time Times;
  std::vector<TUdfExtent> Extents;  // in file order, continuation extents included
  bool Embedded = false;            // the data lie inside the entry
  std::vector<uint8_t> Data;        // embedded data

  bool IsDirectory() const { return FileType == UDF_FT_DIRECTORY || FileType == UDF_FT_METADATA; }
};

// Decodes the entry in Bytes (Count bytes, at most one block). IcbPartition is the partition
// reference of the entry itself, given to short descriptors. Raises EImageError for anything
// that is no entry or whose lengths leave the block.
void DecodeFileEntry(const uint8_t* Bytes, size_t Count, uint16_t IcbPartition, TUdfFileEntry& Entry);
// Decodes the descriptors of an allocation extent descriptor (continuation) into Entry.
void DecodeAllocationExtent(const uint8_t* Bytes, size_t Count, uint16_t IcbPartition, bool LongAds,
                            TUdfFileEntry& Entry);

// The simple form: information length, times, one fragment per extent (blocks as recorded,
// relative to their partition), lower 32 bits of the unique identifier, link count and
// whether it is a directory.
void ReadFileEntry(const uint8_t* Bytes, size_t Count, int64_t& InformationLength, TOn_Media_File_Time& Times,
                   Tfile_fragments& Fragments, uint32_t& UniqueId, uint16_t& LinkCount, bool& IsDirectory);

// A File Identifier Descriptor decoded.
struct TUdfFileIdentifier {
  uint8_t Characteristics = 0;  // 0x02 directory, 0x08 parent, 0x04 deleted, 0x01 hidden
  std::string Name;             // UTF-8
  uint32_t IcbBlock = 0;
  uint16_t IcbPartition = 0;
  uint32_t Size = 0;            // bytes the descriptor takes, padded to 4
};
// False when no identifier starts there or it does not fit in Count bytes.
bool DecodeFileIdentifier(const uint8_t* Bytes, size_t Count, TUdfFileIdentifier& Fid);

}  // namespace zel
